#pragma once
// user count: the number of an app's users across all providers.
#include <vector>

#include "cli/command.h"
#include "commands/flag_builders.h"

namespace tessary::commands::users {

// The app whose users are counted; never asked for while resolving.
struct CountInputs : ProjectInputs, cli::InputResolver {
  Result<void> Resolve(profile::Profile& profile, terminal::UI& ui) override;
};

class CommandCount : public cli::Command, public cli::CommandFlags, public cli::CommandInputs {
 public:
  std::vector<cli::flags::Flag> Flags() override;
  cli::InputResolver& Inputs() override { return inputs; }
  Result<void> Handler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                       cli::Clients& clients) override;

  CountInputs inputs;
};

}  // namespace tessary::commands::users
