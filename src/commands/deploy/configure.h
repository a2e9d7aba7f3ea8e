#pragma once
// deploy configure: connects an app to a GitHub repository for automatic deployment.
#include <vector>

#include "cli/command.h"
#include "commands/flag_builders.h"

namespace tessary::commands::deploy {

class CommandConfigure : public cli::Command, public cli::CommandFlags {
 public:
  std::vector<cli::flags::Flag> Flags() override;
  Result<void> Handler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                       cli::Clients& clients) override;

  ProjectInputs inputs;
};

}  // namespace tessary::commands::deploy
