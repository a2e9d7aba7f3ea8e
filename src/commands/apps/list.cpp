/*
 * Implements apps list. The flags fill ProjectInputs, whose Filter() is passed to FindApps. The
 * result prints as one table with a row per app, or as a single message when nothing matched.
 */
#include "commands/apps/list.h"

#include <string>

#include "base/format.h"
#include "dosk/client.h"
#include "terminal/ui.h"

namespace tessary::commands::apps {

std::vector<cli::flags::Flag> CommandList::Flags() {
  return {
      cli::AppFlagWithDescription(&inputs.App, "Filter the list of apps by name"),
      cli::ProjectFlag(&inputs.Project),
      cli::ProductFlag(&inputs.Products),
  };
}

Result<void> CommandList::Handler(const Context& ctx, profile::Profile&, terminal::UI& ui,
                                  cli::Clients& clients) {
  auto apps = clients.Dosk->FindApps(ctx, inputs.Filter());
  if (!apps) return Fail(apps.error());

  if (apps->empty()) {
    ui.Print(terminal::NewTextLog("No available apps to show"));
    return {};
  }

  // Rows stay in the order the service listed them: projects first-seen, then products.
  std::vector<terminal::TableRow> rows;
  rows.reserve(apps->size());
  for (const dosk::App& app : *apps) {
    rows.push_back({{"Client App ID", app.ClientAppID}, {"Project ID", app.GroupID}, {"_id", app.ID}});
  }
  // The title counts the returned apps; three apps give "Found 3 apps" over three rows.
  ui.Print(terminal::NewTableLog(Sprintf("Found %d apps", apps->size()),
                                 {"Client App ID", "Project ID", "_id"}, rows));
  return {};
}

}  // namespace tessary::commands::apps
