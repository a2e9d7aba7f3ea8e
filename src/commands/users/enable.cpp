#include "commands/users/enable.h"

namespace tessary::commands::users {

std::vector<cli::flags::Flag> CommandEnable::Flags() {
  auto flags = ProjectInputFlags(inputs, "to enable its users’");
  flags.push_back(UserFlag(&inputs.Users, "Specify your app's users' ID(s) to enable"));
  return flags;
}

Result<void> CommandEnable::Handler(const Context&, profile::Profile&, terminal::UI&, cli::Clients&) {
  return Fail(ErrNotImplemented());
}

}  // namespace tessary::commands::users
