#include "commands/secrets/list.h"

#include "cli/project_inputs.h"
#include "dosk/client.h"
#include "profile/profile.h"
#include "terminal/ui.h"

namespace tessary::commands::secrets {

using namespace cli::flags;

Result<void> ListInputs::Resolve(profile::Profile& profile, terminal::UI& ui) {
  return ProjectInputs::Resolve(ui, profile.WorkingDirectory(), cli::SkipAppPrompt::no);
}

std::vector<Flag> CommandList::Flags() {
  auto flags = ProjectInputFlags(inputs, "to list its secrets");
  return flags;
}

Result<void> CommandList::Handler(const Context& ctx, profile::Profile&, terminal::UI& ui, cli::Clients& clients) {
  dosk::Client& client = *clients.Dosk;
  auto app = cli::ResolveApp(ctx, ui, client, cli::AppOptions{.Meta = inputs.Meta, .Filter = inputs.Filter()});
  if (!app) return Fail(app.error());
  auto secrets = client.Secrets(ctx, app->GroupID, app->ID);
  if (!secrets) return Fail(secrets.error());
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
