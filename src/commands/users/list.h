#pragma once
// users list: an app's users, grouped by provider.
#include <vector>

#include "cli/command.h"
#include "commands/users/inputs.h"

namespace tessary::commands::users {

struct ListInputs : ProjectInputs, MultiUserInputs {};

class CommandList : public cli::Command, public cli::CommandFlags {
 public:
  std::vector<cli::flags::Flag> Flags() override;
  Result<void> Handler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                       cli::Clients& clients) override;

  ListInputs inputs;
};

}  // namespace tessary::commands::users
