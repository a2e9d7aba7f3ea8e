#include "commands/accesslist/create.h"

namespace tessary::commands::accesslist {

using namespace cli::flags;

std::vector<Flag> CommandCreate::Flags() {
  auto flags = ProjectInputFlags(inputs, "to create an entry in its Access List");
  flags.push_back(StringFlag{
      Meta{.Name = "ip", .Usage = {.Description = "Specify the IP address or CIDR block that you would like to add"}},
      &inputs.Address});
  flags.push_back(StringFlag{
      Meta{.Name = "comment",
           .Usage = {.Description = "Add a comment to the IP address or CIDR block", .Note = "This action is optional"}},
      &inputs.Comment});
  flags.push_back(BoolFlag{
      Meta{.Name = "use-current", .Usage = {.Description = "Add your current IP address to your Access List"}},
      &inputs.UseCurrent});
  flags.push_back(BoolFlag{Meta{.Name = "allow-all",
                                .Usage = {.Description = "Allows all IP addresses to access your app",
                                          .Note = "“0.0.0.0/0” will be added as an entry"}},
                           &inputs.AllowAll});
  return flags;
}

Result<void> CommandCreate::Handler(const Context&, profile::Profile&, terminal::UI&, cli::Clients&) {
  return Fail(ErrNotImplemented());
}

}  // namespace tessary::commands::accesslist
