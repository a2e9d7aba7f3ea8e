#pragma once
// app init: writes a new app's configuration into the working directory without deploying it.
#include <vector>

#include "cli/command.h"
#include "commands/apps/create.h"

namespace tessary::commands::apps {

// Template has no flag here and stays empty.
using InitInputs = NewAppInputs;

class CommandInit : public cli::Command, public cli::CommandFlags {
 public:
  std::vector<cli::flags::Flag> Flags() override;
  Result<void> Handler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                       cli::Clients& clients) override;

  InitInputs inputs;
};

}  // namespace tessary::commands::apps
