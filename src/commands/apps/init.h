#pragma once
// app init: writes a new app's configuration into the working directory without deploying it.
#include <vector>

#include "cli/command.h"
#include "commands/apps/create.h"

namespace tessary::commands::apps {

// Template has no flag here and stays empty.
struct InitInputs : NewAppInputs, cli::InputResolver {
  // Refuses to write inside an existing app; fills in a default app's name and settings.
  Result<void> Resolve(profile::Profile& profile, terminal::UI& ui) override;
};

class CommandInit : public cli::Command, public cli::CommandFlags, public cli::CommandInputs {
 public:
  std::vector<cli::flags::Flag> Flags() override;
  cli::InputResolver& Inputs() override { return inputs; }
  Result<void> Handler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                       cli::Clients& clients) override;

  InitInputs inputs;
};

}  // namespace tessary::commands::apps
