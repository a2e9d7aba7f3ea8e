#pragma once
// user delete, disable, enable and revoke: the commands that change the chosen users of an app.
// They differ only in their flag texts and in the change they make.
#include <string>
#include <vector>

#include "cli/command.h"
#include "commands/users/inputs.h"

namespace tessary::commands::users {

// One of those commands: its flag texts and the change it makes.
struct ChangeDefinition {
  std::string AppContext;       // the end of the --app text
  std::string UserDescription;  // the --user text
  bool Filters = false;         // --pending, --state and --provider after --user
  UserChange Change;
};

// user delete: deletes the chosen users of an app, after confirmation.
ChangeDefinition DeleteUsers();
// user disable: stops the chosen users from logging in.
ChangeDefinition DisableUsers();
// user enable: lets the chosen users log in again.
ChangeDefinition EnableUsers();
// user revoke: ends the chosen users' sessions.
ChangeDefinition RevokeSessions();

// The app is asked for when neither --app nor a local app names it.
class CommandChange : public cli::AppCommand, public cli::CommandFlags {
 public:
  explicit CommandChange(ChangeDefinition definition);
  cli::ProjectInputs& Project() override { return inputs; }
  std::vector<cli::flags::Flag> Flags() override;
  Result<void> AppHandler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                          cli::Clients& clients, const dosk::App& app) override;

  AppUsersInputs inputs;

 private:
  ChangeDefinition definition_;
};

}  // namespace tessary::commands::users
