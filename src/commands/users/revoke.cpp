#include "commands/users/revoke.h"

namespace tessary::commands::users {

std::vector<cli::flags::Flag> CommandRevoke::Flags() {
  auto flags = ProjectInputFlags(inputs, "to revoke its users' sessions");
  flags.push_back(UserFlag(&inputs.Users, "Specify the app's users' ID(s) to revoke sessions for"));
  flags.push_back(PendingFlag(&inputs.Pending));
  flags.push_back(StateFlag(&inputs.State));
  flags.push_back(ProviderFlag(&inputs.ProviderTypes));
  return flags;
}

Result<void> CommandRevoke::AppHandler(const Context& ctx, profile::Profile&, terminal::UI& ui,
                                       cli::Clients& clients, const dosk::App& target) {
  return ChangeUsers(
      ctx, ui, *clients.Dosk, target, inputs,
      UserChange{
          .Action = "revoke",
          .NoneMessage = "No users to revoke sessions for",
          .Apply = [](const Context& c, dosk::Client& cl, const dosk::App& app,
                      const std::string& id) { return cl.RevokeUserSessions(c, app.GroupID, app.ID, id); },
          .ResultHeader = "Session Revoked",
          .Outcome = [](const UserOutput& o) { return !o.Err; },
          .Details = ErrorDetails,
      });
}

}  // namespace tessary::commands::users
