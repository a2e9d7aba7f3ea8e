#pragma once
// secrets list: the IDs and names of the secrets of an app.
#include <string>
#include <vector>

#include "cli/command.h"
#include "commands/flag_builders.h"

namespace tessary::commands::secrets {

struct ListInputs : ProjectInputs, cli::InputResolver {
  Result<void> Resolve(profile::Profile& profile, terminal::UI& ui) override;
};

class CommandList : public cli::Command, public cli::CommandFlags, public cli::CommandInputs {
 public:
  std::vector<cli::flags::Flag> Flags() override;
  cli::InputResolver& Inputs() override { return inputs; }
  Result<void> Handler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                       cli::Clients& clients) override;

  ListInputs inputs;
};

}  // namespace tessary::commands::secrets
