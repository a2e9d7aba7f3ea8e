#include "commands/deploy/enable_disable.h"

#include "base/format.h"

namespace tessary::commands::deploy {

std::vector<cli::flags::Flag> CommandEnableDisable::Flags() {
  return {AppFlagWithContext(&inputs.App, Sprintf("on which to %s automatic deployment", Enabled() ? "enable" : "disable")),
          ProjectFlag(&inputs.Project)};
}

Result<void> CommandEnableDisable::Handler(const Context&, profile::Profile&, terminal::UI&, cli::Clients&) {
  return Fail(ErrNotImplemented());
}

}  // namespace tessary::commands::deploy
