#pragma once
// user delete: deletes the chosen users of an app, after confirmation.
#include <vector>

#include "cli/command.h"
#include "commands/users/inputs.h"

namespace tessary::commands::users {

using DeleteInputs = AppUsersInputs;

class CommandDelete : public cli::AppCommand, public cli::CommandFlags {
 public:
  CommandDelete() : AppCommand(cli::SkipAppPrompt::no) {}
  cli::ProjectInputs& Project() override { return inputs; }
  std::vector<cli::flags::Flag> Flags() override;
  Result<void> AppHandler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                          cli::Clients& clients, const dosk::App& app) override;

  DeleteInputs inputs;
};

}  // namespace tessary::commands::users
