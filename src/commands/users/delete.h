#pragma once
// user delete: deletes the chosen users of an app, after confirmation.
#include <vector>

#include "cli/command.h"
#include "commands/users/inputs.h"

namespace tessary::commands::users {

using DeleteInputs = AppUsersInputs;

class CommandDelete : public cli::Command, public cli::CommandFlags, public cli::CommandInputs {
 public:
  std::vector<cli::flags::Flag> Flags() override;
  cli::InputResolver& Inputs() override { return inputs; }
  Result<void> Handler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                       cli::Clients& clients) override;

  DeleteInputs inputs;
};

}  // namespace tessary::commands::users
