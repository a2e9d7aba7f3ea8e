/*
 * Declares the user enable command: an app command with flags whose app prompt is not skipped. Its
 * inputs are the shared app-user inputs, named EnableInputs here, and Project returns them so the
 * app can be resolved.
 */
#pragma once
// user enable: lets the chosen users log in again.
#include <vector>

#include "cli/command.h"
#include "commands/users/inputs.h"

namespace tessary::commands::users {

using EnableInputs = AppUsersInputs;

class CommandEnable : public cli::AppCommand, public cli::CommandFlags {
 public:
  CommandEnable() : AppCommand(cli::SkipAppPrompt::no) {}
  cli::ProjectInputs& Project() override { return inputs; }
  std::vector<cli::flags::Flag> Flags() override;
  Result<void> AppHandler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                          cli::Clients& clients, const dosk::App& app) override;

  EnableInputs inputs;
};

}  // namespace tessary::commands::users
