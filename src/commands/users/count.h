#pragma once
// user count: the number of an app's users across all providers.
#include <vector>

#include "cli/command.h"
#include "commands/flag_builders.h"

namespace tessary::commands::users {

// The app whose users are counted; never asked for while resolving.
class CommandCount : public cli::AppCommand, public cli::CommandFlags {
 public:
  CommandCount() : AppCommand(cli::SkipAppPrompt::kYes) {}
  cli::ProjectInputs& Project() override { return inputs; }
  std::vector<cli::flags::Flag> Flags() override;
  Result<void> AppHandler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                          cli::Clients& clients, const dosk::App& app) override;

  cli::ProjectInputs inputs;
};

}  // namespace tessary::commands::users
