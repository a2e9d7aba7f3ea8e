/*
 * Defines the revoke-sessions change. It supplies the flag texts and a UserChange whose Apply
 * revokes one user's sessions by group, app and user ID. A user's outcome counts as a success
 * exactly when Apply returned no error, and ErrorDetails puts any error text in "Details".
 */
#include "commands/users/change.h"

namespace tessary::commands::users {

ChangeDefinition RevokeSessions() {
  return {
      .AppContext = "to revoke its users' sessions",
      .UserDescription = "Specify the app's users' ID(s) to revoke sessions for",
      .Filters = true,
      .Change = UserChange{
          .Action = "revoke",
          .NoneMessage = "No users to revoke sessions for",
          .Apply = [](const Context& c, dosk::Client& cl, const dosk::App& app,
                      const std::string& id) { return cl.RevokeUserSessions(c, app.GroupID, app.ID, id); },
          .ResultHeader = "Session Revoked",
          .Outcome = [](const UserOutput& o) { return !o.Err; },
          .Details = ErrorDetails,
      },
  };
}

}  // namespace tessary::commands::users
