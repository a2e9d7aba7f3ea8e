#include "commands/secrets/delete.h"

namespace tessary::commands::secrets {

using namespace cli::flags;

std::vector<Flag> CommandDelete::Flags() {
  auto flags = ProjectInputFlags(inputs, "to delete its secrets");
  flags.push_back(StringSliceFlag{
      Meta{.Name = "secret", .Shorthand = "s", .Usage = {.Description = "Specify the name or ID of the secret to delete"}},
      &inputs.Secrets});
  return flags;
}

Result<void> CommandDelete::Handler(const Context&, profile::Profile&, terminal::UI&, cli::Clients&) {
  return Fail(ErrNotImplemented());
}

}  // namespace tessary::commands::secrets
