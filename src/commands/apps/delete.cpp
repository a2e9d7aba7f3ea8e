#include "commands/apps/delete.h"

#include <map>
#include <string>

#include "base/format.h"
#include "cli/project_inputs.h"
#include "commands/choose.h"
#include "dosk/client.h"
#include "profile/profile.h"
#include "terminal/ui.h"

namespace tessary::commands::apps {

namespace {

using namespace cli::flags;

constexpr char kEventDeleteApp[] = "APP.DELETE_APP";

std::string joinValues(const std::vector<std::string>& values) {
  std::string out;
  for (const std::string& v : values) {
    if (!out.empty()) out += ", ";
    out += v;
  }
  return out;
}

// The apps named by `names`, in the order of the names. A client app ID is tried before a name;
// a name given twice, or a name and an ID of the same app, yield that app twice. Names that match
// nothing are reported in one warning and otherwise skipped.
std::vector<dosk::App> pickNamed(terminal::UI& ui, const std::vector<dosk::App>& found,
                                 const std::vector<std::string>& names) {
  // When two apps share a key the one listed later wins, as a later entry overwrites.
  std::map<std::string, const dosk::App*> byClientAppID;
  std::map<std::string, const dosk::App*> byName;
  for (const dosk::App& app : found) {
    byClientAppID[app.ClientAppID] = &app;
    byName[app.Name] = &app;
  }

  std::vector<dosk::App> picked;
  std::vector<std::string> missing;
  for (const std::string& name : names) {
    if (auto it = byClientAppID.find(name); it != byClientAppID.end()) {
      picked.push_back(*it->second);
    } else if (auto it2 = byName.find(name); it2 != byName.end()) {
      picked.push_back(*it2->second);
    } else {
      missing.push_back(name);
    }
  }
  if (!missing.empty()) {
    ui.Print(terminal::NewWarningLog("Unable to delete certain apps because they were not found: %s",
                                     joinValues(missing)));
  }
  return picked;
}

}  // namespace

std::vector<Flag> CommandDelete::Flags() {
  return {
      StringSliceFlag{.Meta = {.Name = "app",
                               .Shorthand = "a",
                               .Usage = {.Description = "Specify the name(s) or ID(s) of apps to delete"}},
                      .Value = &inputs.Apps},
      cli::ProjectFlag(&inputs.Project),
  };
}

Result<void> CommandDelete::Handler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                                    cli::Clients& clients) {
  dosk::Client& client = *clients.Dosk;

  // Names are matched here rather than by the service's filter, so that several names can be
  // looked up with one listing and exact client app IDs win over names.
  auto found = client.FindApps(ctx, dosk::AppFilter{.GroupID = inputs.Project});
  if (!found) return Fail(found.error());

  std::vector<dosk::App> apps;
  if (found->empty()) {
    if (!inputs.Apps.empty()) return Fail(cli::ErrAppNotFound::New(""));
  } else if (!inputs.Apps.empty()) {
    apps = pickNamed(ui, *found, inputs.Apps);
  } else {
    auto picked = ChooseSeveral(ui, terminal::MultiSelectPrompt{.Message = "Select App(s)"}, *found,
                                [](const dosk::App& a) { return a.Option(); });
    if (!picked) return Fail(picked.error());
    apps = std::move(*picked);
  }

  if (apps.empty()) {
    ui.Print(terminal::NewTextLog("No apps to delete"));
    return {};
  }

  auto confirmed = cli::ConfirmDeletion(ui);
  if (!confirmed) return Fail(confirmed.error());
  if (!*confirmed) return {};

  const std::string publicAPIKey = profile.Credentials().PublicAPIKey;
  std::vector<AppOutput> outputs;
  outputs.reserve(apps.size());
  for (const dosk::App& app : apps) {
    auto deleted = client.DeleteApp(ctx, app.GroupID, app.ID);
    // Usage events are best effort: their outcome never changes what the command does.
    (void)client.TrackEvent(ctx, app.GroupID, app.ID, publicAPIKey, kEventDeleteApp, {});
    outputs.push_back(
        AppOutput{.App = app, .Err = deleted ? std::nullopt : std::optional<Error>(deleted.error())});
  }

  size_t deletedCount = 0;
  std::vector<terminal::TableRow> rows;
  rows.reserve(outputs.size());
  for (const AppOutput& out : outputs) {
    if (!out.Err) ++deletedCount;
    rows.push_back({{"ID", out.App.ID},
                    {"Name", out.App.Name},
                    {"Deleted", !out.Err.has_value()},
                    {"Details", out.Err ? out.Err->Message() : std::string()}});
  }
  ui.Print(terminal::NewTableLog(Sprintf("Successfully deleted %d/%d app(s)", deletedCount, outputs.size()),
                                 {"ID", "Name", "Deleted", "Details"}, rows));
  return {};
}

}  // namespace tessary::commands::apps
