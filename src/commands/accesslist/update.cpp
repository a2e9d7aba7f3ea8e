#include "commands/accesslist/update.h"

namespace tessary::commands::accesslist {

using namespace cli::flags;

std::vector<Flag> CommandUpdate::Flags() {
  auto flags = ProjectInputFlags(inputs, "to modify an entry in its Access List");
  flags.push_back(StringFlag{
      Meta{.Name = "ip",
           .Usage = {.Description = "Specify the existing IP address or CIDR block that you would like to modify"}},
      &inputs.Address});
  flags.push_back(StringFlag{
      Meta{.Name = "new-ip",
           .Usage = {.Description = "Specify the new IP address or CIDR block that will replace the existing entry"}},
      &inputs.NewAddress});
  flags.push_back(StringFlag{
      Meta{.Name = "comment",
           .Usage = {.Description = "Add or edit a comment to the IP address or CIDR block that is being modified"}},
      &inputs.NewComment});
  return flags;
}

Result<void> CommandUpdate::Handler(const Context&, profile::Profile&, terminal::UI&, cli::Clients&) {
  return Fail(ErrNotImplemented());
}

}  // namespace tessary::commands::accesslist
