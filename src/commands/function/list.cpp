#include "commands/function/list.h"

#include "commands/flag_builders.h"

namespace tessary::commands::function {

using namespace cli::flags;

std::vector<Flag> CommandList::Flags() {
  return {StringFlag{
      Meta{.Name = "local", .Usage = {.Description = "Specify the local filepath of an app to list functions from"}},
      &inputs.LocalPath}};
}

Result<void> CommandList::Handler(const Context&, profile::Profile&, terminal::UI&, cli::Clients&) {
  return Fail(ErrNotImplemented());
}

}  // namespace tessary::commands::function
