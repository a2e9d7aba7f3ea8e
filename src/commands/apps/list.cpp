#include "commands/apps/list.h"

namespace tessary::commands::apps {

std::vector<cli::flags::Flag> CommandList::Flags() {
  return {
      AppFlagWithDescription(&inputs.App, "Filter the list of apps by name"),
      ProjectFlag(&inputs.Project),
      ProductFlag(&inputs.Products),
  };
}

Result<void> CommandList::Handler(const Context&, profile::Profile&, terminal::UI&, cli::Clients&) {
  return Fail(ErrNotImplemented());
}

}  // namespace tessary::commands::apps
