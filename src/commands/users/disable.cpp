/*
 * Defines user disable. No filter flags are offered and nothing is confirmed. Each chosen user is
 * disabled through the client. The result column is headed Enabled, and Details carries the error
 * message whenever a call fails.
 */
#include "commands/users/change.h"

namespace tessary::commands::users {

ChangeDefinition DisableUsers() {
  return {
      .AppContext = "to disable its users",
      .UserDescription = "Specify your app's users' ID(s) to disable",
      .Change = UserChange{
          .Action = "disable",
          .NoneMessage = "No users to disable",
          .Apply = [](const Context& c, dosk::Client& cl, const dosk::App& app,
                      const std::string& id) { return cl.DisableUser(c, app.GroupID, app.ID, id); },
          .ResultHeader = "Enabled",
          // Still enabled only when disabling an enabled user failed.
          .Outcome = [](const UserOutput& o) { return o.Err.has_value() && !o.User.Disabled; },
          .Details = ErrorDetails,
      },
  };
}

}  // namespace tessary::commands::users
