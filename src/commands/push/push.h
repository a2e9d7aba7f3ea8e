#pragma once
// push: sends a local app tree to the service, through a draft that is deployed.
#include <string>
#include <vector>

#include "cli/command.h"

namespace tessary::commands::push {

struct Inputs {
  std::string LocalPath;
  std::string RemoteApp;
  std::string Project;
  std::string DeploymentName;
  bool IncludeNodeModules = false;
  bool IncludePackageJSON = false;
  bool IncludeHosting = false;
  bool ResetCDNCache = false;
  bool DryRun = false;
};

class CommandPush : public cli::Command, public cli::CommandFlags {
 public:
  std::vector<cli::flags::Flag> Flags() override;
  Result<void> Handler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                       cli::Clients& clients) override;

  Inputs inputs;
};

}  // namespace tessary::commands::push
