#include "commands/accesslist/delete.h"

namespace tessary::commands::accesslist {

using namespace cli::flags;

std::vector<Flag> CommandDelete::Flags() {
  auto flags = ProjectInputFlags(inputs, "to remove entries from its Access List");
  flags.push_back(StringSliceFlag{
      Meta{.Name = "ip", .Usage = {.Description = "Specify the IP address(es) or CIDR block(s) to delete"}},
      &inputs.Addresses});
  return flags;
}

Result<void> CommandDelete::Handler(const Context&, profile::Profile&, terminal::UI&, cli::Clients&) {
  return Fail(ErrNotImplemented());
}

}  // namespace tessary::commands::accesslist
