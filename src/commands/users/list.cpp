#include "commands/users/list.h"

namespace tessary::commands::users {

using namespace cli::flags;

std::vector<Flag> CommandList::Flags() {
  auto flags = ProjectInputFlags(inputs, "to list its users’");
  flags.push_back(UserFlag(&inputs.Users, "Filter the Tessary's users by ID(s)"));
  flags.push_back(PendingFlag(&inputs.Pending));
  flags.push_back(StateFlag(&inputs.State));
  flags.push_back(ProviderFlag(&inputs.ProviderTypes));
  flags.push_back(StringFlag{
      Meta{.Name = "limit", .Shorthand = "l", .Usage = {.Description = "Specify the number of users to list"}},
      &inputs.Limit});
  return flags;
}

Result<void> CommandList::Handler(const Context&, profile::Profile&, terminal::UI&, cli::Clients&) {
  return Fail(ErrNotImplemented());
}

}  // namespace tessary::commands::users
