#include "commands/apps/delete.h"

#include "commands/flag_builders.h"

namespace tessary::commands::apps {

using namespace cli::flags;

std::vector<Flag> CommandDelete::Flags() {
  return {
      StringSliceFlag{Meta{.Name = "app",
                           .Shorthand = "a",
                           .Usage = {.Description = "Specify the name(s) or ID(s) of apps to delete"}},
                      &inputs.Apps},
      ProjectFlag(&inputs.Project),
  };
}

Result<void> CommandDelete::Handler(const Context&, profile::Profile&, terminal::UI&, cli::Clients&) {
  return Fail(ErrNotImplemented());
}

}  // namespace tessary::commands::apps
