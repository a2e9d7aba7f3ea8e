#pragma once
// user enable: lets the chosen users log in again.
#include <vector>

#include "cli/command.h"
#include "commands/users/inputs.h"

namespace tessary::commands::users {

struct EnableInputs : ProjectInputs, MultiUserInputs {};

class CommandEnable : public cli::Command, public cli::CommandFlags {
 public:
  std::vector<cli::flags::Flag> Flags() override;
  Result<void> Handler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                       cli::Clients& clients) override;

  EnableInputs inputs;
};

}  // namespace tessary::commands::users
