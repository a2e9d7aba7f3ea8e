/*
 * Declares deploy describe, an AppCommand built with SkipAppPrompt::kYes. Its Project() hands the
 * base class the same ProjectInputs that the flags fill.
 */
#pragma once
// deploy describe: an app's automatic deployment configuration.
#include <vector>

#include "cli/command.h"
#include "commands/deploy/configure.h"

namespace tessary::commands::deploy {

class CommandDescribe : public cli::AppCommand, public cli::CommandFlags {
 public:
  CommandDescribe() : AppCommand(cli::SkipAppPrompt::kYes) {}
  cli::ProjectInputs& Project() override { return inputs; }
  std::vector<cli::flags::Flag> Flags() override;
  Result<void> AppHandler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                          cli::Clients& clients, const dosk::App& app) override;

  cli::ProjectInputs inputs;
};

}  // namespace tessary::commands::deploy
