#include "commands/users/disable.h"

namespace tessary::commands::users {

std::vector<cli::flags::Flag> CommandDisable::Flags() {
  auto flags = ProjectInputFlags(inputs, "to disable its users");
  flags.push_back(UserFlag(&inputs.Users, "Specify your app's users' ID(s) to disable"));
  return flags;
}

Result<void> CommandDisable::Handler(const Context&, profile::Profile&, terminal::UI&, cli::Clients&) {
  return Fail(ErrNotImplemented());
}

}  // namespace tessary::commands::users
