#include "commands/pull/pull.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "appconfig/filesystem.h"
#include "appconfig/io/tree.h"
#include "base/feedback.h"
#include "base/format.h"
#include "cli/project_inputs.h"
#include "commands/flag_builders.h"
#include "commands/transfer.h"
#include "dosk/client.h"
#include "local/app.h"
#include "local/hosting.h"
#include "profile/profile.h"
#include "terminal/ui.h"

namespace tessary::commands::pull {

namespace {

namespace fs = std::filesystem;
using namespace cli::flags;

constexpr char kEventPullApp[] = "PUSHPULL.PULL_APP";
constexpr char kPhrasePackageJSON[] = "as a package.json file";
constexpr char kPhraseNodeModules[] = "as a node_modules archive";
constexpr char kPackageJSON[] = "package.json";

struct ClientTemplate {
  std::string ID;
  std::string Archive;
};

Error errRemoteAppRequired() {
  return feedback::NewErr(Error("must specify --remote or run command from inside an Tessary directory"),
                          {feedback::ErrNoUsage()});
}

// The templates' frontends, all fetched before anything is written so that an incompatible or
// empty template leaves no partial project behind.
Result<std::vector<ClientTemplate>> fetchClientTemplates(const Context& ctx, dosk::Client& client,
                                                         const dosk::App& app,
                                                         const std::vector<std::string>& ids) {
  std::vector<ClientTemplate> out;
  if (app.TemplateID.empty() || ids.empty()) return out;
  auto compatible = client.CompatibleTemplates(ctx, app.GroupID, app.ID);
  if (!compatible) return Fail(compatible.error());
  auto byID = compatible->MapByID();
  for (const std::string& id : ids) {
    if (!byID.contains(id)) return Fail(Errorf("frontend template '%s' is not compatible with this app", id));
    auto tmpl = client.ClientTemplate(ctx, app.GroupID, app.ID, id);
    if (!tmpl) return Fail(tmpl.error());
    if (!tmpl->Found) return Fail(Errorf("template '%s' does not have a frontend to pull", id));
    out.push_back(ClientTemplate{id, std::move(tmpl->Archive)});
  }
  return out;
}

// Where the app goes: an absolute path is taken relative to the working directory first; a
// result that names the working directory's own last element means the working directory itself.
std::string projectPath(const std::string& wd, std::string path) {
  std::error_code ec;
  if (fs::path(path).is_absolute()) {
    fs::path rel = fs::path(path).lexically_relative(wd);
    if (!rel.empty()) path = rel.string();
  }
  fs::path cleanWD = fs::path(wd).lexically_normal();
  std::string last = (cleanWD.has_filename() ? cleanWD : cleanWD.parent_path()).filename().string();
  if (path == last) return wd;
  return (fs::path(wd) / path).lexically_normal().string();
}

std::string relativeTo(const std::string& path, const std::string& wd) {
  fs::path rel = fs::path(path).lexically_relative(wd);
  if (rel.empty()) return path;
  std::string s = rel.string();
  return s.empty() ? "." : s;
}

// The layout the pulled app is written in; see the downgrade question for apps with services.
Result<int> chooseVersion(terminal::UI& ui, int localVersion, bool projectExists, const appconfig::App& app) {
  int natural = HasThirdPartyServices(app) ? appconfig::kConfigVersion20210101 : appconfig::kConfigVersion20230101;
  if (!projectExists || localVersion == 0) return natural;
  if (natural != appconfig::kConfigVersion20210101 || localVersion == appconfig::kConfigVersion20210101) {
    return localVersion;
  }
  if (ui.AutoConfirm()) return appconfig::kConfigVersion20210101;
  ui.Print(terminal::NewWarningLog(
      "Note: The current config version is not compatible with third party services as this is a deprecated "
      "feature."));
  auto downgrade = ui.Confirm(
      "Would you like to downgrade to view third party services? ('No' will not display third party services)");
  if (downgrade && *downgrade) return appconfig::kConfigVersion20210101;
  return localVersion;
}

// A name the service gives a file is used only as a plain name inside the functions directory.
bool isPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

Result<void> pullDependencies(const Context& ctx, terminal::UI& ui, dosk::Client& client, const dosk::App& app,
                              const std::string& appDir, bool packageJSON) {
  std::string phrase = packageJSON ? kPhrasePackageJSON : kPhraseNodeModules;
  auto spinner = ui.Spinner(Sprintf("Fetching dependencies %s...", phrase));
  spinner->Start();
  auto exported = packageJSON ? client.ExportDependencies(ctx, app.GroupID, app.ID)
                              : client.ExportDependenciesArchive(ctx, app.GroupID, app.ID);
  if (!exported) {
    spinner->Stop();
    return Fail(exported.error());
  }
  if (!isPlainFileName(exported->FileName)) {
    spinner->Stop();
    return Fail(Errorf("refusing to write dependencies file %q: the name must be a plain file name",
                       exported->FileName));
  }
  auto progress = ByteProgress(*spinner, Sprintf("Fetching dependencies %s", phrase));
  std::int64_t total = exported->Response.content_length;
  std::int64_t done = 0;
  http::BodyReader& body = *exported->Response.body;
  auto written = local::WriteFile(appDir + "/functions/" + exported->FileName, 0666,
                                  [&](char* buf, std::size_t n) -> Result<std::size_t> {
                                    if (ctx.Done()) return Fail(*ctx.Err());
                                    auto got = body.Read(buf, n);
                                    if (got && *got > 0) {
                                      done += static_cast<std::int64_t>(*got);
                                      progress(done, total);
                                    }
                                    return got;
                                  });
  spinner->Stop();
  if (!written) return Fail(written.error());

  bool gotPackageJSON = exported->FileName == kPackageJSON;
  ui.Print(terminal::NewTextLog("Fetched dependencies %s", gotPackageJSON ? kPhrasePackageJSON : kPhraseNodeModules));
  if (packageJSON && !gotPackageJSON) {
    ui.Print(terminal::NewWarningLog("The package.json file was not found, a node_modules archive was written instead"));
  }
  return {};
}

Result<void> pullHosting(const Context& ctx, terminal::UI& ui, cli::Clients& clients, const dosk::App& app,
                         const std::string& appDir) {
  auto spinner = ui.Spinner("Fetching hosting assets...");
  spinner->Start();
  auto assets = clients.Dosk->HostingAssets(ctx, app.GroupID, app.ID);
  Result<void> written;
  if (assets) {
    written = local::WriteHostingAssets(ctx, *clients.HostingAsset, appDir, app.GroupID, app.ID, *assets,
                                        CountProgress(*spinner, "Downloading hosting files"));
  }
  spinner->Stop();
  if (!assets) return Fail(assets.error());
  if (!written) return Fail(written.error());
  ui.Print(terminal::NewDebugLog("Fetched hosting assets"));
  return {};
}

}  // namespace

std::vector<Flag> CommandPull::Flags() {
  return {
      StringFlag{Meta{.Name = "local", .Usage = {.Description = "Specify a local filepath to pull an app to"}},
                 &inputs.LocalPath},
      StringFlag{Meta{.Name = "remote", .Usage = {.Description = "Specify the name or ID of a remote app to pull"}},
                 &inputs.RemoteApp},
      BoolFlag{Meta{.Name = "include-node-modules",
                    .Usage = {.Description = "Pull and include app dependencies from a node_modules archive",
                              .Note = "The allowed formats are as a directory or compressed into a .zip, .tar, "
                                      ".tar.gz, or .tgz file"}},
               &inputs.IncludeNodeModules},
      BoolFlag{Meta{.Name = "include-package-json",
                    .Usage = {.Description = "Pull and include app dependencies from a package.json file"}},
               &inputs.IncludePackageJSON},
      BoolFlag{Meta{.Name = "include-hosting",
                    .Shorthand = "s",
                    .Usage = {.Description = "Pull and include app hosting files", .Note = "Static Hosting is DEPRECATED"}},
               &inputs.IncludeHosting},
      BoolFlag{Meta{.Name = "dry-run",
                    .Shorthand = "x",
                    .Usage = {.Description = "Run without writing any changes to the local filepath"}},
               &inputs.DryRun},
      StringSliceFlag{Meta{.Name = "template",
                           .Shorthand = "t",
                           .Usage = {.Description = "Specify the frontend Template ID(s) to pull.",
                                     .Note = "Specified templates must be compatible with the remote app",
                                     .DocsLink = DocsLink("template-apps")}},
                      &inputs.TemplateIDs},
      ProjectFlag(&inputs.Project),
      ConfigVersionFlag(&inputs.AppVersion, "Specify the app config version to pull as"),
  };
}

Result<void> Inputs::Resolve(profile::Profile& profile, terminal::UI&) {
  if (auto r = CheckDependencyFlags(IncludeNodeModules, IncludePackageJSON); !r) return r;

  std::string given = ExpandHome(LocalPath);
  auto found = local::FindApp(given.empty() ? profile.WorkingDirectory() : given);
  if (!found) return Fail(found.error());
  if (found->has_value()) meta = (*found)->Meta;

  if (!given.empty()) {
    LocalPath = given;
  } else if (found->has_value()) {
    LocalPath = (*found)->RootDir;
  }

  if (found->has_value()) {
    if (AppVersion.Value() != 0 && meta.ConfigVersion != 0 && AppVersion.Value() != meta.ConfigVersion) {
      return Fail(Error("must export an app with the same config version as found in the current project directory"));
    }
    if (AppVersion.Value() == 0) AppVersion = dosk::AppConfigVersion(meta.ConfigVersion);
    if (RemoteApp.empty() && meta.AppID.empty()) RemoteApp = (*found)->Option();
  }
  return {};
}

Result<void> CommandPull::Handler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                                  cli::Clients& clients) {
  dosk::Client& client = *clients.Dosk;
  const std::string& wd = profile.WorkingDirectory();

  std::string project = inputs.Project;
  if (project.empty() && inputs.meta.GroupID.empty()) {
    auto group = cli::ResolveGroupID(ui, *clients.Vellor);
    if (!group) return Fail(group.error());
    project = *group;
  }
  auto resolved = cli::ResolveApp(
      ctx, ui, client,
      cli::AppOptions{.Meta = inputs.meta, .Filter = dosk::AppFilter{.GroupID = project, .App = inputs.RemoteApp}});
  if (!resolved) {
    if (resolved.error().Is<cli::ErrAppNotFound>()) return Fail(errRemoteAppRequired());
    return Fail(resolved.error());
  }
  auto app = client.FindApp(ctx, resolved->GroupID, resolved->ID);
  if (!app) return Fail(app.error());

  auto templates = fetchClientTemplates(ctx, client, *app, inputs.TemplateIDs);
  if (!templates) return Fail(templates.error());

  std::string target = projectPath(wd, inputs.LocalPath.empty() ? app->Name : inputs.LocalPath);
  std::error_code ec;
  auto status = fs::status(target, ec);
  bool exists = !ec && fs::exists(status);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return Fail(Errorf("failed to examine %s: %s", target, ec.message()));
  }
  if (!ui.AutoConfirm() && exists && fs::is_directory(status)) {
    auto proceed = ui.Confirm("Directory '%s' already exists, do you still wish to proceed?", target);
    if (!proceed) return Fail(proceed.error());
    if (!*proceed) return {};
  }

  std::string relPath = relativeTo(target, wd);
  bool withTemplates = !templates->empty();
  std::string appDir = withTemplates ? target + "/backend" : target;

  if (inputs.DryRun) {
    auto local = ReadLocalAppOrEmpty(ctx, inputs.LocalPath.empty() ? wd : inputs.LocalPath);
    if (!local) return Fail(local.error());
    auto diffs = client.Diff(ctx, app->GroupID, app->ID, local->app, dosk::DiffOptions{.ReverseDiff = true});
    if (!diffs) return Fail(diffs.error());
    std::vector<terminal::Log> logs{terminal::NewTextLog("No changes were written to your file system")};
    if (!diffs->empty()) {
      logs.push_back(terminal::NewTextLog(
          "The following reflects the proposed changes to your local app (edits and additions)\n%s",
          JoinLines(*diffs)));
    }
    if (withTemplates) {
      logs.push_back(terminal::NewDebugLog("App contents would have been written to: %s", relPath + "/backend"));
      logs.push_back(terminal::NewDebugLog("Template contents would have been written to: %s", relPath + "/frontend"));
    } else {
      logs.push_back(terminal::NewDebugLog("Contents would have been written to: %s", relPath));
    }
    ui.Print(logs);
    return {};
  }

  auto pulled = client.Pull(ctx, app->GroupID, app->ID);
  if (!pulled) return Fail(pulled.error());

  auto version = chooseVersion(ui, inputs.meta.ConfigVersion, exists, *pulled);
  if (!version) return Fail(version.error());
  appconfig::Meta meta{
      .ConfigVersion = *version,
      .AppID = app->ID,
      .GroupID = app->GroupID,
      .ClientAppID = app->ClientAppID,
      .LastPulled = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count(),
      .RootDir = appDir,
  };
  appconfig::OSFileSystem osfs;
  if (auto w = appconfig::WriteAppToFS(osfs, meta, *pulled); !w) {
    return Fail(Errorf("unable to write app to disk at %s: %w", appDir, w.error()));
  }
  ui.Print(terminal::NewTextLog("Saved app to disk"));

  (void)client.TrackEvent(ctx, app->GroupID, app->ID, profile.Credentials().PublicAPIKey, kEventPullApp,
                          {dosk::EventDatum{"app_config_version", Sprintf("%d", *version)}});

  if (inputs.IncludeNodeModules || inputs.IncludePackageJSON) {
    if (auto r = pullDependencies(ctx, ui, client, *app, appDir, inputs.IncludePackageJSON); !r) return r;
  }
  if (inputs.IncludeHosting) {
    if (auto r = pullHosting(ctx, ui, clients, *app, appDir); !r) return r;
  }

  std::vector<std::string> saved;
  for (const ClientTemplate& t : *templates) {
    if (auto w = local::WriteZip(target + "/frontend/" + t.ID, t.Archive); !w) {
      return Fail(Errorf("unable to save template '%s' to disk: %w", t.ID, w.error()));
    }
    auto readme = local::FindReadme(target, relPath, t.ID);
    if (!readme) return Fail(readme.error());
    saved.push_back(Sprintf("%s: %s", t.ID, *readme));
  }

  ui.Print(terminal::NewTextLog("Successfully pulled app down: %s", relPath));
  if (!saved.empty()) {
    ui.Print(terminal::NewListLog("Successfully saved template(s) to disk", saved),
             terminal::NewTextLog("Navigate to the saved directory to view directions on how to run the template app(s)"));
  }
  return {};
}

}  // namespace tessary::commands::pull
