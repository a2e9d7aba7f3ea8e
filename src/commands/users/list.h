#pragma once
// users list: an app's users, grouped by provider, or its pending registrations.
#include <string>
#include <vector>

#include "cli/command.h"
#include "commands/users/inputs.h"

namespace tessary::commands::users {

using ListInputs = AppUsersInputs;

class CommandList : public cli::AppCommand, public cli::CommandFlags {
 public:
  CommandList() : AppCommand(cli::SkipAppPrompt::kNo) {}
  cli::ProjectInputs& Project() override { return inputs; }
  std::vector<cli::flags::Flag> Flags() override;
  Result<void> AppHandler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                          cli::Clients& clients, const dosk::App& app) override;

  ListInputs inputs;
};

// The "Last Authenticated" text of a Unix time: "n/a" for 0 (never), else
// "2006-01-02 15:04:05 +0000 UTC".
std::string LastAuthenticated(std::int64_t unixSeconds);

}  // namespace tessary::commands::users
