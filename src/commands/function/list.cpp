/*
 * Lists an app's functions by merging the ones the service reports as deployed with the ones found
 * in the local functions directory, and prints them as a single table sorted by name.
 * ReadLocalFunctions first takes the functions listed in config.json, then every other .js file
 * under the directory. A set of file names it has already taken keeps any source from being listed
 * twice. The handler resolves the local app before it calls the service, because the group and app
 * IDs come from that app's metadata. The Last Deployed column shows only times reported by the
 * service; local modification times are read but not shown.
 */
#include "commands/function/list.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>

#include "appconfig/filesystem.h"
#include "appconfig/io/common/marshal.h"
#include "commands/flag_builders.h"
#include "dosk/client.h"
#include "local/app.h"
#include "profile/profile.h"

namespace tessary::commands::function {

using namespace cli::flags;
namespace fs = std::filesystem;

namespace {

constexpr char kEventList[] = "FUNCTION.LIST";

// The modification time of `path` in Unix seconds; 0 when it cannot be read.
std::int64_t modifiedAt(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<std::int64_t>(st.st_mtime);
}

}  // namespace

std::string LastDeployed(std::int64_t unixSeconds) {
  auto t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  // A time past the years the C library can break down is shown as the service sent it.
  if (gmtime_r(&t, &tm) == nullptr) return std::to_string(unixSeconds);
  char buf[48];
  // tm_year counts from 1900 and tm_mon from 0, hence the corrections. For 0 the result is
  // "1970-01-01T00:00:00 UTC", which is 23 characters, well within buf; snprintf truncates rather
  // than overruns.
  std::snprintf(buf, sizeof buf, "%04lld-%02d-%02dT%02d:%02d:%02d UTC",
                static_cast<long long>(tm.tm_year) + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return buf;
}

Result<std::vector<LocalFunction>> ReadLocalFunctions(terminal::UI& ui, const std::string& functionsDir) {
  appconfig::OSFileSystem files;
  const std::string configPath = appconfig::JoinPath(functionsDir, "config.json");
  std::vector<appconfig::FunctionConfig> configs;
  // A missing config.json is not an error: configs is cleared and the directory walk supplies all
  // the functions. Any other read or parse failure ends the listing.
  if (auto r = appconfig::UnmarshalJSONFromFile(files, configPath, configs); !r) {
    if (!appconfig::IsNotFound(r.error()))
      return Fail(Errorf("could not read functions config file: %w", r.error()));
    configs.clear();
  }

  std::vector<LocalFunction> out;
  std::set<std::string> seen;
  for (appconfig::FunctionConfig& config : configs) {
    // Names ending in ".test" are test functions and are skipped before any source is read.
    if (config.Name.ends_with(".test")) continue;
    const std::string file = config.Name + ".js";
    const std::string path = appconfig::JoinPath(functionsDir, file);
    auto source = files.ReadFile(path);
    // A missing source file only produces a warning and skips that entry; any other read error
    // ends the whole listing.
    if (!source) {
      if (!appconfig::IsNotFound(source.error())) return Fail(source.error());
      ui.Print(terminal::NewWarningLog("cannot find source file for function '%s' listed in %s", config.Name,
                                       configPath));
      continue;
    }
    LocalFunction f;
    // Moves the configured fields into the FunctionConfig part of the function; Source is filled
    // in separately.
    static_cast<appconfig::FunctionConfig&>(f.Function) = std::move(config);
    f.Function.Source = std::move(*source);
    f.LastModified = modifiedAt(path);
    out.push_back(std::move(f));
    // Recording the file name here stops the walk below from adding the same source a second time
    // as an unconfigured function.
    seen.insert(file);
  }

  auto walked = files.Walk(functionsDir,
                           [&](const std::string& path, const std::string& rel,
                               const appconfig::DirEntry& entry) -> Result<appconfig::WalkAction> {
                             if (entry.IsDir() || rel.empty()) return appconfig::WalkAction::kContinue;
                             // Skips test sources, anything under node_modules, non-.js files and
                             // files already taken from config.json. The ".test.js" check looks
                             // only at the base name, while "node_modules" matches anywhere in the
                             // relative path.
                             if (appconfig::BaseName(rel).find(".test.js") != std::string::npos ||
                                 rel.find("node_modules") != std::string::npos || !rel.ends_with(".js") ||
                                 seen.contains(rel)) {
                               return appconfig::WalkAction::kContinue;
                             }
                             auto source = files.ReadFile(path);
                             if (!source) return Fail(source.error());
                             LocalFunction f;
                             // The name is the relative path without ".js"; for example,
                             // "util/math.js" becomes "util/math".
                             f.Function.Name = rel.substr(0, rel.size() - 3);
                             f.Function.DisableArgLogs = true;
                             f.Function.Source = std::move(*source);
                             f.LastModified = modifiedAt(path);
                             out.push_back(std::move(f));
                             return appconfig::WalkAction::kContinue;
                           });
  if (!walked) {
    // A functions directory that does not exist gives an empty list rather than an error, since
    // config.json would live inside it too.
    if (appconfig::IsNotFound(walked.error()) && !files.DirExists(functionsDir)) return out;
    return Fail(Errorf("could not find source files: %w", walked.error()));
  }
  return out;
}

std::vector<Flag> CommandList::Flags() {
  return {StringFlag{
      Meta{.Name = "local",
           .Usage = {.Description = "Specify the local filepath of an app to list functions from"}},
      &inputs.LocalPath}};
}

Result<void> CommandList::Handler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                                  cli::Clients& clients) {
  dosk::Client& client = *clients.Dosk;
  // An empty --local falls back to the profile's working directory; if no app is found there, the
  // command ends.
  auto app =
      local::ResolveLocalPath(inputs.LocalPath.empty() ? profile.WorkingDirectory() : inputs.LocalPath);
  if (!app) return Fail(app.error());
  const appconfig::Meta& meta = app->Meta;

  // Usage events are best effort: their outcome never changes what the command does.
  (void)client.TrackEvent(ctx, meta.GroupID, meta.AppID, profile.Credentials().PublicAPIKey, kEventList, {});

  auto deployed = client.Functions(ctx, meta.GroupID, meta.AppID);
  if (!deployed) return Fail(deployed.error());
  const std::string functionsDir = appconfig::JoinPath(app->RootDir, "functions");
  auto local = ReadLocalFunctions(ui, functionsDir);
  if (!local) return Fail(local.error());

  // A message replaces the table only when both sources are empty.
  if (deployed->empty() && local->empty()) {
    ui.Print(terminal::NewTextLog("No available functions to show"));
    return {};
  }

  // std::map orders the names by their bytes.
  std::map<std::string, const dosk::Function*> names;
  // The pointers refer into *deployed, which is not modified for the rest of the handler.
  for (const dosk::Function& f : *deployed) names[f.Name] = &f;
  std::set<std::string> localNames;
  for (const LocalFunction& f : *local) {
    localNames.insert(f.Function.Name);
    // try_emplace leaves a deployed entry untouched, so a name found in both places keeps its
    // pointer; names found only locally map to nullptr.
    names.try_emplace(f.Function.Name, nullptr);
  }
  std::vector<terminal::TableRow> rows;
  rows.reserve(names.size());
  // There are three cases: null means local only and not deployed; deployed and also local shows
  // the time; deployed only adds "<not in file system>".
  for (const auto& [name, fn] : names) {
    std::string when;
    if (fn == nullptr) {
      when = "function not yet deployed";
    } else if (localNames.contains(name)) {
      when = LastDeployed(fn->LastModified);
    } else {
      when = Sprintf("%s <not in file system>", LastDeployed(fn->LastModified));
    }
    rows.push_back({{"Function Name", name}, {"Last Deployed", when}});
  }

  // The title shows the folder relative to the working directory; for example, a working directory
  // of /home/a and an app at /home/a/app give "app/functions".
  fs::path wd = fs::path(profile.WorkingDirectory()).lexically_normal();
  fs::path rel = fs::path(functionsDir).lexically_normal().lexically_relative(wd);
  // lexically_relative returns an empty path when no relative form exists, and that case is
  // reported as an error.
  if (rel.empty()) return Fail(Errorf("Rel: can't make %s relative to %s", functionsDir, wd.string()));
  ui.Print(terminal::NewTableLog(
      Sprintf("Found %d function(s) in the cloud and in the folder %s", names.size(), rel.string()),
      {"Function Name", "Last Deployed"}, rows));
  return {};
}

}  // namespace tessary::commands::function
