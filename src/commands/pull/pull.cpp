#include "commands/pull/pull.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <system_error>

#include "appconfig/filesystem.h"
#include "appconfig/io/tree.h"
#include "base/feedback.h"
#include "base/format.h"
#include "base/strings.h"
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
  int natural =
      HasThirdPartyServices(app) ? appconfig::kConfigVersion20210101 : appconfig::kConfigVersion20230101;
  if (!projectExists || localVersion == 0) return natural;
  if (natural != appconfig::kConfigVersion20210101 || localVersion == appconfig::kConfigVersion20210101) {
    return localVersion;
  }
  if (ui.AutoConfirm()) return appconfig::kConfigVersion20210101;
  ui.Print(terminal::NewWarningLog(
      "Note: The current config version is not compatible with third party services as this is a deprecated "
      "feature."));
  auto downgrade = ui.Confirm(
      "Would you like to downgrade to view third party services? ('No' will not display third party "
      "services)");
  if (downgrade && *downgrade) return appconfig::kConfigVersion20210101;
  return localVersion;
}

// A name the service gives a file is used only as a plain name inside the functions directory.
bool isPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// The archive kinds the dependencies code reads back (.zip, .tar, .tgz, .tar.gz).
bool isArchiveName(const std::string& name) {
  std::string lower = AsciiLower(name);
  for (std::string_view ext : {".zip", ".tar", ".tgz", ".tar.gz"}) {
    if (lower.size() > ext.size() && lower.ends_with(ext)) return true;
  }
  return false;
}

// Whether the service's name for the dependencies file can be written into functions/ without
// replacing anything the pulled app holds there (its config.json or a function's source).
Result<void> checkDependenciesFileName(const std::string& name, const std::string& functionsDir,
                                       bool packageJSONWanted) {
  if (!isPlainFileName(name)) {
    return Fail(Errorf("refusing to write dependencies file %q: the name must be a plain file name", name));
  }
  if (!isArchiveName(name) && !(packageJSONWanted && name == kPackageJSON)) {
    return Fail(Errorf(
        "refusing to write dependencies file %q: the name must end in .zip, .tar, .tgz or .tar.gz", name));
  }
  std::error_code ec;
  if (fs::exists(fs::symlink_status(fs::path(functionsDir) / name, ec))) {
    return Fail(
        Errorf("refusing to write dependencies file %q: the app already has a file of that name", name));
  }
  return {};
}

// --- staging -------------------------------------------------------------------------------
//
// A pull is written into a staging directory beside its target and moved into place only once
// everything has arrived, so that an interrupted or killed pull leaves the old tree as it was.
// The staging directory ".<target>.pull-<pid>-XXXXXX" holds the new tree in "tree"; what the
// new tree replaces goes to "old" (removed with the staging directory) or, when it held
// anything the new tree lacks or holds differently, to a backup "<target>.backup-<time>" beside
// the target, so that local work is never lost.

constexpr char kStagingMarker[] = ".pull-";
constexpr char kStagingTree[] = "tree";
constexpr char kStagingOld[] = "old";

// Top-level names of an app directory that belong to the app configuration, in either layout:
// a pull owns them, so one that the remote app no longer has leaves the new tree. Anything else
// beside them (a repository's own files, say) stays where it is.
constexpr std::string_view kAppEntries[] = {appconfig::kFileRootConfig,
                                            appconfig::kFileTavinConfig,
                                            appconfig::kFileConfig,
                                            appconfig::kFileYarrel,
                                            appconfig::kMetaDir,
                                            "auth",
                                            "data_sources",
                                            "environments",
                                            "functions",
                                            "graphql",
                                            "hosting",
                                            "http_endpoints",
                                            "https_endpoints",
                                            "log_forwarders",
                                            "services",
                                            "sync",
                                            "triggers",
                                            "values"};

std::string stagingPrefix(const fs::path& target) {
  return "." + target.filename().string() + kStagingMarker;
}

// Removes the staging directories of earlier pulls of `target` whose process is gone (a pull
// that was killed cannot remove its own).
void removeStaleStaging(const fs::path& target) {
  std::error_code ec;
  const std::string prefix = stagingPrefix(target);
  for (const auto& entry : fs::directory_iterator(target.parent_path(), ec)) {
    std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix)) continue;
    std::string rest = name.substr(prefix.size());
    long pid = std::strtol(rest.c_str(), nullptr, 10);
    if (pid <= 0 || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH))
      fs::remove_all(entry.path(), ec);
  }
}

// The staging directory of one pull; removed with everything left in it when the pull ends.
class Staging {
 public:
  ~Staging() {
    if (root_.empty()) return;
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  Result<void> Create(const fs::path& target) {
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return Fail(Errorf("unable to create %s: %s", target.parent_path().string(), ec.message()));
    removeStaleStaging(target);
    std::string tmpl =
        (target.parent_path() / (stagingPrefix(target) + std::to_string(::getpid()) + "-XXXXXX")).string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
      return Fail(Errorf("unable to create a staging directory beside %s: %s", target.string(),
                         std::strerror(errno)));
    }
    root_ = tmpl;
    return {};
  }

  fs::path Tree() const { return root_ / kStagingTree; }
  fs::path Old() const { return root_ / kStagingOld; }

 private:
  fs::path root_;
};

// Whether two trees hold the same entries with the same contents; `skip` (relative to both)
// is left out of the comparison.
bool sameFile(const fs::path& a, const fs::path& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  if (!fa || !fb) return false;
  char ba[1 << 14], bb[1 << 14];
  while (true) {
    fa.read(ba, sizeof ba);
    fb.read(bb, sizeof bb);
    if (fa.gcount() != fb.gcount()) return false;
    if (fa.gcount() == 0) return true;
    if (std::memcmp(ba, bb, static_cast<std::size_t>(fa.gcount())) != 0) return false;
  }
}

bool sameTree(const fs::path& a, const fs::path& b, const fs::path& rel, const std::set<fs::path>& skip) {
  std::error_code ea, eb;
  auto sa = fs::symlink_status(a, ea), sb = fs::symlink_status(b, eb);
  if (ea || eb || sa.type() != sb.type()) return false;
  switch (sa.type()) {
    case fs::file_type::regular:
      return fs::file_size(a, ea) == fs::file_size(b, eb) && !ea && !eb && sameFile(a, b);
    case fs::file_type::symlink:
      return fs::read_symlink(a, ea) == fs::read_symlink(b, eb) && !ea && !eb;
    case fs::file_type::directory: {
      auto names = [&](const fs::path& dir) {
        std::set<std::string> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir, ec)) {
          std::string name = e.path().filename().string();
          if (!skip.contains(rel / name)) out.insert(name);
        }
        return out;
      };
      std::set<std::string> na = names(a), nb = names(b);
      if (na != nb) return false;
      for (const std::string& n : na) {
        if (!sameTree(a / n, b / n, rel / n, skip)) return false;
      }
      return true;
    }
    default:
      return false;
  }
}

// What the new tree takes over from the old one because this pull did not fetch it: hosting
// files without --include-hosting, dependencies without a dependencies flag. Relative to the
// app directory.
std::vector<fs::path> keptFromOldTree(const Inputs& in, const fs::path& oldAppDir) {
  std::vector<fs::path> out;
  if (!in.IncludeHosting) out.emplace_back("hosting");
  if (!in.IncludeNodeModules && !in.IncludePackageJSON) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(oldAppDir / "functions", ec)) {
      std::string name = e.path().filename().string();
      if (name.starts_with("node_modules") || name == "package.json" || name == "package-lock.json") {
        out.push_back(fs::path("functions") / name);
      }
    }
  }
  return out;
}

std::string backupName(const fs::path& target) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  std::string base = target.string() + ".backup-" + stamp;
  std::string name = base;
  std::error_code ec;
  for (int n = 2; fs::exists(fs::symlink_status(name, ec)); ++n) name = base + "-" + std::to_string(n);
  return name;
}

// Moves the staged tree into place at `target`. `owned` are the paths (relative to the target)
// that the pull replaces; `appDir` is the app directory relative to the target ("" or
// "backend"). Returns the backup directory when the old tree's app files were moved there.
Result<std::optional<std::string>> publish(const Staging& staging, const fs::path& target, const Inputs& in,
                                           const fs::path& appDir, std::vector<fs::path> owned) {
  std::error_code ec;
  auto st = fs::status(target, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return Fail(Errorf("failed to examine %s: %s", target.string(), ec.message()));
  }
  if (!fs::exists(st)) {
    fs::rename(staging.Tree(), target, ec);
    if (ec) return Fail(Errorf("unable to move the pulled app to %s: %s", target.string(), ec.message()));
    return std::optional<std::string>();
  }
  if (!fs::is_directory(st)) return Fail(Errorf("%s exists and is not a directory", target.string()));

  // What this pull did not fetch stays: it is put back into the new tree after the swap.
  std::vector<fs::path> kept;
  for (const fs::path& k : keptFromOldTree(in, target / appDir)) {
    if (!fs::exists(fs::symlink_status(staging.Tree() / appDir / k, ec))) kept.push_back(appDir / k);
  }
  if (appDir.empty()) {
    for (std::string_view name : kAppEntries) owned.emplace_back(std::string(name));
  }
  std::sort(owned.begin(), owned.end());
  owned.erase(std::unique(owned.begin(), owned.end()), owned.end());

  // The old tree holds local work when one of the entries the pull replaces differs from what
  // was pulled. The metadata file changes on every pull and is not the user's.
  std::set<fs::path> skip(kept.begin(), kept.end());
  skip.insert(appDir / appconfig::kMetaDir / "meta.json");
  bool changed = false;
  for (const fs::path& p : owned) {
    if (skip.contains(p)) continue;
    bool inOld = fs::exists(fs::symlink_status(target / p, ec));
    bool inNew = fs::exists(fs::symlink_status(staging.Tree() / p, ec));
    if (inOld && (!inNew || !sameTree(target / p, staging.Tree() / p, p, skip))) changed = true;
  }
  std::optional<std::string> backup;
  const fs::path aside = changed ? fs::path(*(backup = backupName(target))) : staging.Old();

  // From here on nothing but renames: each entry is swapped in one step.
  auto move = [&](const fs::path& from, const fs::path& to) -> Result<void> {
    std::error_code e;
    if (!fs::exists(fs::symlink_status(from, e))) return {};
    fs::create_directories(to.parent_path(), e);
    fs::rename(from, to, e);
    if (e) return Fail(Errorf("unable to move %s to %s: %s", from.string(), to.string(), e.message()));
    return {};
  };
  for (const fs::path& p : owned) {
    if (auto r = move(target / p, aside / p); !r) return Fail(r.error());
    if (auto r = move(staging.Tree() / p, target / p); !r) return Fail(r.error());
  }
  for (const fs::path& k : kept) {
    if (fs::exists(fs::symlink_status(target / k, ec))) continue;
    if (auto r = move(aside / k, target / k); !r) return Fail(r.error());
  }
  return backup;
}

// The paths of the staged tree that a pull with templates replaces: the app directory and each
// pulled frontend; without templates, every top-level entry of the staged tree.
std::vector<fs::path> stagedEntries(const Staging& staging, const std::vector<ClientTemplate>& templates) {
  std::vector<fs::path> out;
  if (!templates.empty()) {
    out.emplace_back("backend");
    for (const ClientTemplate& t : templates) out.push_back(fs::path("frontend") / t.ID);
    return out;
  }
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(staging.Tree(), ec)) out.push_back(e.path().filename());
  return out;
}

Result<void> pullDependencies(const Context& ctx, terminal::UI& ui, dosk::Client& client,
                              const dosk::App& app, const std::string& appDir, bool packageJSON) {
  std::string phrase = packageJSON ? kPhrasePackageJSON : kPhraseNodeModules;
  auto spinner = ui.Spinner(Sprintf("Fetching dependencies %s...", phrase));
  spinner->Start();
  auto exported = packageJSON ? client.ExportDependencies(ctx, app.GroupID, app.ID)
                              : client.ExportDependenciesArchive(ctx, app.GroupID, app.ID);
  if (!exported) {
    spinner->Stop();
    return Fail(exported.error());
  }
  if (auto ok = checkDependenciesFileName(exported->FileName, appDir + "/functions", packageJSON); !ok) {
    spinner->Stop();
    return Fail(ok.error());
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
  ui.Print(terminal::NewTextLog("Fetched dependencies %s",
                                gotPackageJSON ? kPhrasePackageJSON : kPhraseNodeModules));
  if (packageJSON && !gotPackageJSON) {
    ui.Print(terminal::NewWarningLog(
        "The package.json file was not found, a node_modules archive was written instead"));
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
    written = local::WriteHostingAssets(
        ctx, *clients.HostingAsset, appDir, app.GroupID, app.ID, *assets,
        CountProgress(*spinner, "Downloading hosting files"), [&ui](const Error& err) {
          ui.Print(terminal::NewWarningLog("An error occurred while downloading hosting assets: %s",
                                           err.Message()));
        });
  }
  spinner->Stop();
  if (!assets) return Fail(assets.error());
  if (!written) return Fail(written.error());
  ui.Print(terminal::NewDebugLog("Fetched hosting assets"));
  return {};
}

}  // namespace

std::vector<Flag> CommandPull::Flags() {
  std::vector<Flag> flags = {
      StringFlag{
          Meta{.Name = "local", .Usage = {.Description = "Specify a local filepath to pull an app to"}},
          &inputs.LocalPath},
      StringFlag{
          Meta{.Name = "remote", .Usage = {.Description = "Specify the name or ID of a remote app to pull"}},
          &inputs.RemoteApp},
  };
  std::ranges::move(TransferIncludeFlags("Pull", inputs), std::back_inserter(flags));
  flags.insert(
      flags.end(),
      {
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
      });
  return flags;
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
      return Fail(
          Error("must export an app with the same config version as found in the current project directory"));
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
      cli::AppOptions{.Meta = inputs.meta,
                      .Filter = dosk::AppFilter{.GroupID = project, .App = inputs.RemoteApp}});
  if (!resolved) {
    if (resolved.error().Is<cli::ErrAppNotFound>()) return Fail(errRemoteAppRequired());
    return Fail(resolved.error());
  }
  auto app = client.FindApp(ctx, resolved->GroupID, resolved->ID);
  if (!app) return Fail(app.error());
  if (inputs.LocalPath.empty()) {
    if (auto r = CheckAppFolderName(app->Name); !r) return r;
  }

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
      logs.push_back(
          terminal::NewDebugLog("App contents would have been written to: %s", relPath + "/backend"));
      logs.push_back(
          terminal::NewDebugLog("Template contents would have been written to: %s", relPath + "/frontend"));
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

  // "dir/." normalises to "dir/": the staging directory goes beside "dir", never inside it.
  fs::path targetDir(target);
  if (!targetDir.has_filename()) targetDir = targetDir.parent_path();
  Staging staging;
  if (auto r = staging.Create(targetDir); !r) return r;
  const std::string stagedTarget = staging.Tree().string();
  const std::string stagedAppDir = withTemplates ? stagedTarget + "/backend" : stagedTarget;
  // Once cancelled, whatever failed failed because of it: the target is still untouched.
  auto failed = [&](Error cause) -> Result<void> {
    if (ctx.Done()) return Fail(Errorf("the pull was interrupted; %s was left as it was", relPath));
    return Fail(std::move(cause));
  };

  appconfig::Meta meta{
      .ConfigVersion = *version,
      .AppID = app->ID,
      .GroupID = app->GroupID,
      .ClientAppID = app->ClientAppID,
      .LastPulled = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count(),
      .RootDir = stagedAppDir,
  };
  appconfig::OSFileSystem osfs;
  if (auto w = appconfig::WriteAppToFS(osfs, meta, *pulled); !w) {
    return failed(Errorf("unable to write app to disk at %s: %w", appDir, w.error()));
  }
  ui.Print(terminal::NewTextLog("Saved app to disk"));

  (void)client.TrackEvent(ctx, app->GroupID, app->ID, profile.Credentials().PublicAPIKey, kEventPullApp,
                          {dosk::EventDatum{"app_config_version", Sprintf("%d", *version)}});

  if (inputs.IncludeNodeModules || inputs.IncludePackageJSON) {
    if (auto r = pullDependencies(ctx, ui, client, *app, stagedAppDir, inputs.IncludePackageJSON); !r) {
      return failed(r.error());
    }
  }
  if (inputs.IncludeHosting) {
    if (auto r = pullHosting(ctx, ui, clients, *app, stagedAppDir); !r) return failed(r.error());
  }
  for (const ClientTemplate& t : *templates) {
    if (auto w = local::WriteZip(stagedTarget + "/frontend/" + t.ID, t.Archive); !w) {
      return failed(Errorf("unable to save template '%s' to disk: %w", t.ID, w.error()));
    }
  }
  if (ctx.Done()) return failed(*ctx.Err());

  auto published =
      publish(staging, targetDir, inputs, withTemplates ? "backend" : "", stagedEntries(staging, *templates));
  if (!published) return Fail(Errorf("unable to write app to disk at %s: %w", appDir, published.error()));

  std::vector<std::string> saved;
  for (const ClientTemplate& t : *templates) {
    auto readme = local::FindReadme(target, relPath, t.ID);
    if (!readme) return Fail(readme.error());
    saved.push_back(Sprintf("%s: %s", t.ID, *readme));
  }

  if (*published) {
    ui.Print(terminal::NewTextLog("The local files that this pull replaced were moved to %s",
                                  relativeTo(**published, wd)));
  }
  ui.Print(terminal::NewTextLog("Successfully pulled app down: %s", relPath));
  if (!saved.empty()) {
    ui.Print(terminal::NewListLog("Successfully saved template(s) to disk", saved),
             terminal::NewTextLog(
                 "Navigate to the saved directory to view directions on how to run the template app(s)"));
  }
  return {};
}

}  // namespace tessary::commands::pull
