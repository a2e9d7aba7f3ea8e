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

Result<void> CommandRevoke::Handler(const Context&, profile::Profile&, terminal::UI&, cli::Clients&) {
  return Fail(ErrNotImplemented());
}

}  // namespace tessary::commands::users
