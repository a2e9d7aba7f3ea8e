#include "commands/apps/describe.h"

namespace tessary::commands::apps {

std::vector<cli::flags::Flag> CommandDescribe::Flags() { return ProjectInputFlags(inputs, "to describe"); }

Result<void> CommandDescribe::Handler(const Context&, profile::Profile&, terminal::UI&, cli::Clients&) {
  return Fail(ErrNotImplemented());
}

}  // namespace tessary::commands::apps
