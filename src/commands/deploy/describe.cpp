#include "commands/deploy/describe.h"

namespace tessary::commands::deploy {

std::vector<cli::flags::Flag> CommandDescribe::Flags() {
  return {AppFlagWithContext(&inputs.App, "on which to describe the automatic deployment configuration"),
          ProjectFlag(&inputs.Project)};
}

Result<void> CommandDescribe::Handler(const Context&, profile::Profile&, terminal::UI&, cli::Clients&) {
  return Fail(ErrNotImplemented());
}

}  // namespace tessary::commands::deploy
