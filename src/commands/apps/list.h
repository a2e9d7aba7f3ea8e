#pragma once
// apps list: the apps the user can reach, optionally filtered.
#include <vector>

#include "cli/command.h"
#include "cli/project_inputs.h"

namespace tessary::commands::apps {

// Filled from flags alone: nothing is asked, and no local app directory is consulted.
class CommandList : public cli::Command, public cli::CommandFlags {
 public:
  std::vector<cli::flags::Flag> Flags() override;
  Result<void> Handler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                       cli::Clients& clients) override;

  cli::ProjectInputs inputs;
};

}  // namespace tessary::commands::apps
