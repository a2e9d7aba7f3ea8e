#pragma once
// pull: copies a remote app's configuration (and optionally its dependencies, hosting files and
// template frontends) into a local directory.
#include <string>
#include <vector>

#include "cli/command.h"
#include "dosk/apps.h"

namespace tessary::commands::pull {

struct Inputs {
  std::string Project;
  std::string RemoteApp;
  std::string LocalPath;
  dosk::AppConfigVersion AppVersion;
  bool IncludeNodeModules = false;
  bool IncludePackageJSON = false;
  bool IncludeHosting = false;
  bool DryRun = false;
  std::vector<std::string> TemplateIDs;
};

class CommandPull : public cli::Command, public cli::CommandFlags {
 public:
  std::vector<cli::flags::Flag> Flags() override;
  Result<void> Handler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                       cli::Clients& clients) override;

  Inputs inputs;
};

}  // namespace tessary::commands::pull
