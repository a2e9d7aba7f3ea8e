#include "commands/users/count.h"

namespace tessary::commands::users {

std::vector<cli::flags::Flag> CommandCount::Flags() { return ProjectInputFlags(inputs, "to display number of users’"); }

Result<void> CommandCount::Handler(const Context&, profile::Profile&, terminal::UI&, cli::Clients&) {
  return Fail(ErrNotImplemented());
}

}  // namespace tessary::commands::users
