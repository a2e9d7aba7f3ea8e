#pragma once
// user count: the number of an app's users across all providers.
#include <vector>

#include "cli/command.h"
#include "commands/flag_builders.h"

namespace tessary::commands::users {

class CommandCount : public cli::Command, public cli::CommandFlags {
 public:
  std::vector<cli::flags::Flag> Flags() override;
  Result<void> Handler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                       cli::Clients& clients) override;

  ProjectInputs inputs;
};

}  // namespace tessary::commands::users
