/*
 * Declares the revoke command as an app command that does not skip the app prompt. Its
 * AppUsersInputs serve both as the project inputs for choosing the app and as the user filters
 * read by AppHandler.
 */
#pragma once
// user revoke: ends the chosen users' sessions.
#include <vector>

#include "cli/command.h"
#include "commands/users/inputs.h"

namespace tessary::commands::users {

using RevokeInputs = AppUsersInputs;

class CommandRevoke : public cli::AppCommand, public cli::CommandFlags {
 public:
  CommandRevoke() : AppCommand(cli::SkipAppPrompt::no) {}
  cli::ProjectInputs& Project() override { return inputs; }
  std::vector<cli::flags::Flag> Flags() override;
  Result<void> AppHandler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                          cli::Clients& clients, const dosk::App& app) override;

  RevokeInputs inputs;
};

}  // namespace tessary::commands::users
