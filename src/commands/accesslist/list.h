#pragma once
// accesslist list: the allowed entries of the access list of an app.
#include <string>
#include <vector>

#include "cli/command.h"
#include "commands/flag_builders.h"

namespace tessary::commands::accesslist {

using ListInputs = ProjectInputs;

class CommandList : public cli::Command, public cli::CommandFlags {
 public:
  std::vector<cli::flags::Flag> Flags() override;
  Result<void> Handler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                       cli::Clients& clients) override;

  ListInputs inputs;
};

}  // namespace tessary::commands::accesslist
