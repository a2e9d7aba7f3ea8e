/*
 * Implements secrets list. AppHandler fetches the app's secrets through the Dosk client and prints
 * their IDs and names as a table, or a short message when there are none.
 */
#include "commands/secrets/list.h"

#include "cli/project_inputs.h"
#include "dosk/client.h"
#include "profile/profile.h"
#include "terminal/ui.h"

namespace tessary::commands::secrets {

using namespace cli::flags;

std::vector<Flag> CommandList::Flags() {
  // Only the project flags; the command adds none of its own.
  auto flags = ProjectInputFlags(inputs, "to list its secrets");
  return flags;
}

Result<void> CommandList::AppHandler(const Context& ctx, profile::Profile&, terminal::UI& ui,
                                     cli::Clients& clients, const dosk::App& app) {
  dosk::Client& client = *clients.Dosk;
  auto secrets = client.Secrets(ctx, app.GroupID, app.ID);
  if (!secrets) return Fail(secrets.error());
  // An empty list prints a message instead of an empty table and still succeeds.
  if (secrets->empty()) {
    ui.Print(terminal::NewTextLog("No available secrets to show"));
    return {};
  }
  std::vector<terminal::TableRow> rows;
  rows.reserve(secrets->size());
  for (const dosk::Secret& s : *secrets) rows.push_back({{"ID", s.ID}, {"Name", s.Name}});
  ui.Print(terminal::NewTableLog(Sprintf("Found %d secrets", secrets->size()), {"ID", "Name"}, rows));
  return {};
}

}  // namespace tessary::commands::secrets
