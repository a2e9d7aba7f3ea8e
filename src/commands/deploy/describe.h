#pragma once
// deploy describe: an app's automatic deployment configuration.
#include <vector>

#include "cli/command.h"
#include "commands/flag_builders.h"

namespace tessary::commands::deploy {

class CommandDescribe : public cli::Command, public cli::CommandFlags {
 public:
  std::vector<cli::flags::Flag> Flags() override;
  Result<void> Handler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                       cli::Clients& clients) override;

  ProjectInputs inputs;
};

}  // namespace tessary::commands::deploy
