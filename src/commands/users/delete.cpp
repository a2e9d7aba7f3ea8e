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

Result<void> CommandDelete::Handler(const Context&, profile::Profile&, terminal::UI&, cli::Clients&) {
  return Fail(ErrNotImplemented());
}

}  // namespace tessary::commands::users
