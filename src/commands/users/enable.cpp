#include "commands/users/enable.h"

namespace tessary::commands::users {

std::vector<cli::flags::Flag> CommandEnable::Flags() {
  auto flags = ProjectInputFlags(inputs, "to enable its users’");
  flags.push_back(UserFlag(&inputs.Users, "Specify your app's users' ID(s) to enable"));
  return flags;
}

Result<void> CommandEnable::AppHandler(const Context& ctx, profile::Profile&, terminal::UI& ui,
                                       cli::Clients& clients, const dosk::App& target) {
  return ChangeUsers(
      ctx, ui, *clients.Dosk, target, inputs,
      UserChange{
          .Action = "enable",
          .NoneMessage = "No users to enable",
          .Apply = [](const Context& c, dosk::Client& cl, const dosk::App& app,
                      const std::string& id) { return cl.EnableUser(c, app.GroupID, app.ID, id); },
          .ResultHeader = "Enabled",
          // A failure only matters for a user that was disabled: one
          // that was enabled still is.
          .Outcome = [](const UserOutput& o) { return !(o.Err.has_value() && o.User.Disabled); },
          .Details = [](const UserOutput& o) { return o.User.Disabled ? ErrorDetails(o) : std::string(); },
      });
}

}  // namespace tessary::commands::users
