#include "commands/users/disable.h"

namespace tessary::commands::users {

std::vector<cli::flags::Flag> CommandDisable::Flags() {
  auto flags = ProjectInputFlags(inputs, "to disable its users");
  flags.push_back(UserFlag(&inputs.Users, "Specify your app's users' ID(s) to disable"));
  return flags;
}

Result<void> CommandDisable::AppHandler(const Context& ctx, profile::Profile&, terminal::UI& ui,
                                        cli::Clients& clients, const dosk::App& target) {
  return ChangeUsers(
      ctx, ui, *clients.Dosk, target, inputs,
      UserChange{
          .Action = "disable",
          .NoneMessage = "No users to disable",
          .Apply = [](const Context& c, dosk::Client& cl, const dosk::App& app,
                      const std::string& id) { return cl.DisableUser(c, app.GroupID, app.ID, id); },
          .ResultHeader = "Enabled",
          // Still enabled only when disabling an enabled user failed.
          .Outcome = [](const UserOutput& o) { return o.Err.has_value() && !o.User.Disabled; },
          .Details = ErrorDetails,
      });
}

}  // namespace tessary::commands::users
