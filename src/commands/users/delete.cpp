#include "commands/users/delete.h"

namespace tessary::commands::users {

std::vector<cli::flags::Flag> CommandDelete::Flags() {
  auto flags = ProjectInputFlags(inputs, "to delete its users");
  flags.push_back(UserFlag(&inputs.Users, "Specify your app's users' ID(s) to delete"));
  flags.push_back(PendingFlag(&inputs.Pending));
  flags.push_back(StateFlag(&inputs.State));
  flags.push_back(ProviderFlag(&inputs.ProviderTypes));
  return flags;
}

Result<void> CommandDelete::AppHandler(const Context& ctx, profile::Profile&, terminal::UI& ui,
                                       cli::Clients& clients, const dosk::App& target) {
  return ChangeUsers(
      ctx, ui, *clients.Dosk, target, inputs,
      UserChange{
          .Action = "delete",
          .NoneMessage = "No users to delete",
          .ConfirmDeletion = true,
          .Apply = [](const Context& c, dosk::Client& cl, const dosk::App& app,
                      const std::string& id) { return cl.DeleteUser(c, app.GroupID, app.ID, id); },
          .ResultHeader = "Deleted",
          .Outcome = [](const UserOutput& o) { return !o.Err; },
          .Details = ErrorDetails,
      });
}

}  // namespace tessary::commands::users
