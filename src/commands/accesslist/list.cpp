/*
 * Lists an app's access-list entries. ProjectInputFlags supplies the flags, the service returns
 * the entries, and AppHandler prints them as a table, or prints a plain message when there are
 * none.
 */
#include "commands/accesslist/list.h"

#include "cli/project_inputs.h"
#include "dosk/client.h"
#include "profile/profile.h"
#include "terminal/ui.h"

namespace tessary::commands::accesslist {

using namespace cli::flags;

std::vector<Flag> CommandList::Flags() {
  auto flags = ProjectInputFlags(inputs, "to list its allowed IP addresses and/or CIDR blocks");
  return flags;
}

Result<void> CommandList::AppHandler(const Context& ctx, profile::Profile&, terminal::UI& ui,
                                     cli::Clients& clients, const dosk::App& app) {
  dosk::Client& client = *clients.Dosk;
  auto entries = client.AllowedIPs(ctx, app.GroupID, app.ID);
  if (!entries) return Fail(entries.error());
  // An empty list prints a message instead of an empty table and still succeeds.
  if (entries->empty()) {
    ui.Print(terminal::NewTextLog("No available allowed IP addresses and/or CIDR blocks to show"));
    return {};
  }
  std::vector<terminal::TableRow> rows;
  rows.reserve(entries->size());
  // One row per entry, in the order the service returned them.
  for (const dosk::AllowedIP& e : *entries)
    rows.push_back({{"IP Address", e.Address}, {"Comment", e.Comment}});
  ui.Print(
      terminal::NewTableLog(Sprintf("Found %d allowed IP address(es) and/or CIDR block(s)", entries->size()),
                            {"IP Address", "Comment"}, rows));
  return {};
}

}  // namespace tessary::commands::accesslist
