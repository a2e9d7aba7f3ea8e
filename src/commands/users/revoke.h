#pragma once
// user revoke: ends the chosen users' sessions.
#include <vector>

#include "cli/command.h"
#include "commands/users/inputs.h"

namespace tessary::commands::users {

using RevokeInputs = AppUsersInputs;

class CommandRevoke : public cli::Command, public cli::CommandFlags, public cli::CommandInputs {
 public:
  std::vector<cli::flags::Flag> Flags() override;
  cli::InputResolver& Inputs() override { return inputs; }
  Result<void> Handler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                       cli::Clients& clients) override;

  RevokeInputs inputs;
};

}  // namespace tessary::commands::users
