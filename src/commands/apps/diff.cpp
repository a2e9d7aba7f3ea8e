/*
 * Shows how a local app directory differs from the deployed app. Resolve first settles which
 * directory to read and, when the local metadata has no app ID, which remote app to compare with;
 * Handler then reads the app from disk, resolves the remote app, asks the service for
 * configuration differences and optionally appends dependency and hosting differences. Differences
 * gathered before a failure are still printed, followed by that failure, through
 * printDiffsAndError. A dependency upload made along the way is cleaned up by a scope guard when
 * Handler returns.
 */
#include "commands/apps/diff.h"

#include <optional>

#include "appconfig/filesystem.h"
#include "appconfig/io/tree.h"
#include "base/feedback.h"
#include "base/format.h"
#include "cli/project_inputs.h"
#include "commands/flag_builders.h"
#include "commands/transfer.h"
#include "dosk/client.h"
#include "local/app.h"
#include "local/dependencies.h"
#include "local/hosting.h"
#include "profile/profile.h"
#include "terminal/ui.h"

namespace tessary::commands::apps {

namespace {

using namespace cli::flags;

constexpr char kEventDiffApp[] = "APP.DIFF_APP";

// The differences gathered so far, then the error that cut them short, if any.
Result<void> printDiffsAndError(terminal::UI& ui, const std::vector<std::string>& lines,
                                const std::optional<Error>& err) {
  // Identical is reported only with no lines and no error; an error with no lines still prints the
  // header and then fails.
  if (lines.empty() && !err) {
    ui.Print(terminal::NewTextLog("Deployed app is identical to proposed version"));
    return {};
  }
  std::string text = "The following reflects the proposed changes to your app\n";
  // Tells the reader the list is partial; the error itself is returned after printing.
  if (err) text += "Not all changes are shown due to error\n";
  text += JoinLines(lines);
  // Passing the text as an argument rather than as the format keeps percent signs in diff lines
  // from being read as directives.
  ui.Print(terminal::NewTextLog("%s", text));
  if (err) return Fail(*err);
  return {};
}

}  // namespace

std::vector<Flag> CommandDiff::Flags() {
  return {
      StringFlag{
          Meta{.Name = "local", .Usage = {.Description = "Specify the local filepath of an app to diff"}},
          &inputs.LocalPath},
      StringFlag{Meta{.Name = "remote", .Usage = {.Description = "Specify the name or ID of an app to diff"}},
                 &inputs.RemoteApp},
      BoolFlag{
          Meta{.Name = "include-node-modules",
               .Usage = {.Description = "Include app dependencies in the diff from a node_modules archive",
                         .Note = "The allowed formats are as a directory or compressed into a .zip, .tar, "
                                 ".tar.gz, or .tgz file"}},
          &inputs.IncludeNodeModules},
      BoolFlag{
          Meta{.Name = "include-package-json",
               .Usage = {.Description = "Include app dependencies in the diff from a package.json file"}},
          &inputs.IncludePackageJSON},
      BoolFlag{Meta{.Name = "include-hosting",
                    .Shorthand = "s",
                    .Usage = {.Description = "Include app hosting files in the diff"}},
               &inputs.IncludeHosting},
      ProjectFlag(&inputs.Project),
  };
}

Result<void> DiffInputs::Resolve(profile::Profile& profile, terminal::UI& ui) {
  // The two dependency flags are checked before anything is read from disk.
  if (auto r = CheckDependencyFlags(IncludeNodeModules, IncludePackageJSON); !r) return r;

  std::optional<local::App> app;
  // Without --local the working directory is searched; a given path has its home prefix expanded
  // first.
  std::string search = LocalPath.empty() ? profile.WorkingDirectory() : ExpandHome(LocalPath);
  if (auto found = local::ResolveLocalPath(search); found) {
    app = std::move(*found);
  } else if (found.error().Message().find("does not exist") != std::string::npos) {
    return Fail(found.error());
  }

  // Asks only when no path was given; a given path that held no app fails below instead.
  if (LocalPath.empty() && !app) {
    if (auto r = ui.AskOne(&LocalPath, terminal::InputPrompt{.Message = "App filepath (local)"}); !r)
      return r;
    auto found = local::FindApp(ExpandHome(LocalPath));
    if (!found) return Fail(found.error());
    // FindApp can succeed without finding an app, which leaves app empty for the check below.
    if (found->has_value()) app = std::move(**found);
  }
  if (!app) return Fail(feedback::ErrProjectInvalid(LocalPath, true));

  // LocalPath becomes the app's root, which Handler reads from and the dependency and hosting
  // lookups search.
  LocalPath = app->RootDir;
  // Without an app ID in the local metadata, the local app's option text becomes the remote app to
  // look for.
  if (RemoteApp.empty() && app->Meta.AppID.empty()) RemoteApp = app->Option();
  return {};
}

Result<void> CommandDiff::Handler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                                  cli::Clients& clients) {
  dosk::Client& client = *clients.Dosk;
  appconfig::OSFileSystem osfs(ctx);
  // Reads from the root set by Resolve, so Resolve must run first.
  auto local = appconfig::ReadAppFromFS(osfs, inputs.LocalPath);
  if (!local) return Fail(local.error());

  // The local metadata and the --project/--remote filter together decide which deployed app is
  // compared.
  auto app = cli::ResolveApp(
      ctx, ui, client,
      cli::AppOptions{.Meta = local->meta,
                      .Filter = dosk::AppFilter{.GroupID = inputs.Project, .App = inputs.RemoteApp}});
  if (!app) return Fail(app.error());

  (void)client.TrackEvent(ctx, app->GroupID, app->ID, profile.Credentials().PublicAPIKey, kEventDiffApp, {});

  std::vector<std::string> lines;
  std::optional<Error> held;
  auto diffs = client.Diff(ctx, app->GroupID, app->ID, local->app,
                           dosk::DiffOptions{.ConfigVersion = local->meta.ConfigVersion});
  if (diffs) {
    lines = std::move(*diffs);
  } else if (const dosk::ServerError* se = diffs.error().As<dosk::ServerError>()) {
    // The service still says what differs when it refuses the configuration.
    lines = se->AppDiffs;
    // The refusal is held, not returned, so the later steps still run and their differences are
    // shown before it.
    held = diffs.error();
  } else {
    // Any other failure ends the command before anything is printed.
    return Fail(diffs.error());
  }

  std::optional<local::Dependencies::Upload> upload;
  // Declared after upload so it is destroyed first, running Cleanup on every way out of Handler.
  struct CleanupUpload {
    std::optional<local::Dependencies::Upload>& upload;
    ~CleanupUpload() {
      if (upload && upload->Cleanup) upload->Cleanup();
    }
  } cleanupUpload{upload};

  auto extend = [&](const std::vector<std::string>& more) {
    lines.insert(lines.end(), more.begin(), more.end());
  };
  // The dependency and hosting steps stop at their first failure; a refused configuration does
  // not stop them, and the first error is the one reported.
  std::optional<Error> stepErr;
  if ((inputs.IncludeNodeModules || inputs.IncludePackageJSON)) {
    auto step = [&]() -> Result<void> {
      // When both flags are set, package.json is used.
      auto deps = inputs.IncludePackageJSON ? local::FindPackageJSON(inputs.LocalPath)
                                            : local::FindNodeModules(inputs.LocalPath);
      if (!deps) return Fail(deps.error());
      auto prepared =
          deps->PrepareUpload([&ui](const std::string& w) { ui.Print(terminal::NewWarningLog("%s", w)); });
      if (!prepared) return Fail(prepared.error());
      // Kept in the outer optional so the guard cleans it up even when the service call below
      // fails.
      upload = std::move(*prepared);
      auto diff = client.DiffDependencies(ctx, app->GroupID, app->ID, upload->Path);
      if (!diff) return Fail(diff.error());
      extend(diff->Strings());
      return {};
    };
    if (auto r = step(); !r) stepErr = r.error();
  }
  // Hosting is skipped after a dependency failure, so at most one step error is kept.
  if (!stepErr && inputs.IncludeHosting) {
    auto step = [&]() -> Result<void> {
      auto hosting = local::FindAppHosting(inputs.LocalPath);
      if (!hosting) return Fail(hosting.error());
      auto assets = client.HostingAssets(ctx, app->GroupID, app->ID);
      if (!assets) return Fail(assets.error());
      auto cachePath = profile.HostingAssetCachePath();
      if (!cachePath) return Fail(cachePath.error());
      auto hosting_diffs = local::Hosting::Diffs(ctx, *hosting, *cachePath, app->ID, *assets);
      if (!hosting_diffs) return Fail(hosting_diffs.error());
      extend(hosting_diffs->Strings());
      return {};
    };
    if (auto r = step(); !r) stepErr = r.error();
  }
  // A refused configuration wins over a step error: with both a refusal and a failed hosting step,
  // the refusal is returned and the hosting error is dropped.
  if (!held) held = std::move(stepErr);
  return printDiffsAndError(ui, lines, held);
}

}  // namespace tessary::commands::apps
