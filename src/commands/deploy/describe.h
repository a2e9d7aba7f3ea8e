#pragma once
// deploy describe: an app's automatic deployment configuration.
#include <vector>

#include "cli/command.h"
#include "commands/deploy/configure.h"

namespace tessary::commands::deploy {

class CommandDescribe : public cli::Command, public cli::CommandFlags, public cli::CommandInputs {
 public:
  std::vector<cli::flags::Flag> Flags() override;
  cli::InputResolver& Inputs() override { return inputs; }
  Result<void> Handler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                       cli::Clients& clients) override;

  DeployInputs inputs;
};

}  // namespace tessary::commands::deploy
