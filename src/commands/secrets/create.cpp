#include "commands/secrets/create.h"

namespace tessary::commands::secrets {

using namespace cli::flags;

std::vector<Flag> CommandCreate::Flags() {
  auto flags = ProjectInputFlags(inputs, "to create its secrets");
  flags.push_back(StringFlag{Meta{.Name = "name", .Shorthand = "n", .Usage = {.Description = "Name the secret"}},
                             &inputs.Name});
  flags.push_back(StringFlag{
      Meta{.Name = "value", .Shorthand = "v", .Usage = {.Description = "Specify the secret value"}}, &inputs.Value});
  return flags;
}

Result<void> CommandCreate::Handler(const Context&, profile::Profile&, terminal::UI&, cli::Clients&) {
  return Fail(ErrNotImplemented());
}

}  // namespace tessary::commands::secrets
