/*
 * Declares the user disable command: an app command with flags that keeps the app prompt on. It
 * reads its app and user choices into the shared app-user inputs, known here as DisableInputs,
 * which Project returns for resolving the app.
 */
#pragma once
// user disable: stops the chosen users from logging in.
#include <vector>

#include "cli/command.h"
#include "commands/users/inputs.h"

namespace tessary::commands::users {

using DisableInputs = AppUsersInputs;

class CommandDisable : public cli::AppCommand, public cli::CommandFlags {
 public:
  CommandDisable() : AppCommand(cli::SkipAppPrompt::no) {}
  cli::ProjectInputs& Project() override { return inputs; }
  std::vector<cli::flags::Flag> Flags() override;
  Result<void> AppHandler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                          cli::Clients& clients, const dosk::App& app) override;

  DisableInputs inputs;
};

}  // namespace tessary::commands::users
