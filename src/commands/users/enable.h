#pragma once
// user enable: lets the chosen users log in again.
#include <vector>

#include "cli/command.h"
#include "commands/users/inputs.h"

namespace tessary::commands::users {

using EnableInputs = AppUsersInputs;

class CommandEnable : public cli::Command, public cli::CommandFlags, public cli::CommandInputs {
 public:
  std::vector<cli::flags::Flag> Flags() override;
  cli::InputResolver& Inputs() override { return inputs; }
  Result<void> Handler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                       cli::Clients& clients) override;

  EnableInputs inputs;
};

}  // namespace tessary::commands::users
