#include "commands/accesslist/list.h"

namespace tessary::commands::accesslist {

using namespace cli::flags;

std::vector<Flag> CommandList::Flags() {
  auto flags = ProjectInputFlags(inputs, "to list its allowed IP addresses and/or CIDR blocks");
  return flags;
}

Result<void> CommandList::Handler(const Context&, profile::Profile&, terminal::UI&, cli::Clients&) {
  return Fail(ErrNotImplemented());
}

}  // namespace tessary::commands::accesslist
