#include "commands/secrets/update.h"

namespace tessary::commands::secrets {

using namespace cli::flags;

std::vector<Flag> CommandUpdate::Flags() {
  auto flags = ProjectInputFlags(inputs, "to update its secrets");
  flags.push_back(StringFlag{
      Meta{.Name = "secret", .Shorthand = "s", .Usage = {.Description = "Specify the name or ID of the secret to update"}},
      &inputs.Secret});
  flags.push_back(StringFlag{Meta{.Name = "name", .Shorthand = "n", .Usage = {.Description = "Re-name the secret"}},
                             &inputs.Name});
  flags.push_back(StringFlag{
      Meta{.Name = "value", .Shorthand = "v", .Usage = {.Description = "Specify the new secret value"}}, &inputs.Value});
  return flags;
}

Result<void> CommandUpdate::Handler(const Context&, profile::Profile&, terminal::UI&, cli::Clients&) {
  return Fail(ErrNotImplemented());
}

}  // namespace tessary::commands::secrets
