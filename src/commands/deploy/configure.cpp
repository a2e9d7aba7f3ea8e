#include "commands/deploy/configure.h"

namespace tessary::commands::deploy {

std::vector<cli::flags::Flag> CommandConfigure::Flags() {
  return {AppFlagWithContext(&inputs.App, "on which to configure automatic deployment"), ProjectFlag(&inputs.Project)};
}

Result<void> CommandConfigure::Handler(const Context&, profile::Profile&, terminal::UI&, cli::Clients&) {
  return Fail(ErrNotImplemented());
}

}  // namespace tessary::commands::deploy
