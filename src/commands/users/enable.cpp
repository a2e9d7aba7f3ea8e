#include "commands/users/change.h"

namespace tessary::commands::users {

ChangeDefinition EnableUsers() {
  return {
      .AppContext = "to enable its users’",
      .UserDescription = "Specify your app's users' ID(s) to enable",
      .Change = UserChange{
          .Action = "enable",
          .NoneMessage = "No users to enable",
          .Apply = [](const Context& c, dosk::Client& cl, const dosk::App& app,
                      const std::string& id) { return cl.EnableUser(c, app.GroupID, app.ID, id); },
          .ResultHeader = "Enabled",
          // A failure only matters for a user that was disabled: one that was enabled still is.
          .Outcome = [](const UserOutput& o) { return !(o.Err.has_value() && o.User.Disabled); },
          .Details = [](const UserOutput& o) { return o.User.Disabled ? ErrorDetails(o) : std::string(); },
      },
  };
}

}  // namespace tessary::commands::users
