#include "commands/secrets/list.h"

namespace tessary::commands::secrets {

using namespace cli::flags;

std::vector<Flag> CommandList::Flags() {
  auto flags = ProjectInputFlags(inputs, "to list its secrets");
  return flags;
}

Result<void> CommandList::Handler(const Context&, profile::Profile&, terminal::UI&, cli::Clients&) {
  return Fail(ErrNotImplemented());
}

}  // namespace tessary::commands::secrets
