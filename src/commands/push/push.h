#pragma once
// push: sends a local app tree to the service, through a draft that is deployed.
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/flags/flags.h"
#include "commands/flag_builders.h"

namespace tessary::commands::push {

struct Inputs : cli::InputResolver, TransferIncludes {
  std::string LocalPath;
  std::string RemoteApp;
  std::string Project;
  std::string DeploymentName;
  bool ResetCDNCache = false;
  bool DryRun = false;

  Result<void> Resolve(profile::Profile& profile, terminal::UI& ui) override;
  // The suggested command line for "Try instead": these inputs, without --dry-run unless asked.
  std::string Display(bool withDryRun) const;
};

class CommandPush : public cli::Command, public cli::CommandFlags, public cli::CommandInputs {
 public:
  std::vector<cli::flags::Flag> Flags() override;
  cli::InputResolver& Inputs() override { return inputs; }
  Result<void> Handler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                       cli::Clients& clients) override;

  push::Inputs inputs;
};

}  // namespace tessary::commands::push
