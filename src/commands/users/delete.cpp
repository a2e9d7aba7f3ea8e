/*
 * Defines user delete. The filter flags are offered, and deletion is confirmed before any call.
 * Each chosen user is then deleted through the client, and the Deleted cell is true exactly when
 * that call returned no error.
 */
#include "commands/users/change.h"

namespace tessary::commands::users {

ChangeDefinition DeleteUsers() {
  return {
      .AppContext = "to delete its users",
      .UserDescription = "Specify your app's users' ID(s) to delete",
      .Filters = true,
      .Change = UserChange{
          .Action = "delete",
          .NoneMessage = "No users to delete",
          .ConfirmDeletion = true,
          .Apply = [](const Context& c, dosk::Client& cl, const dosk::App& app,
                      const std::string& id) { return cl.DeleteUser(c, app.GroupID, app.ID, id); },
          .ResultHeader = "Deleted",
          .Outcome = [](const UserOutput& o) { return !o.Err; },
          .Details = ErrorDetails,
      },
  };
}

}  // namespace tessary::commands::users
