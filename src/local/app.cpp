/*
 * Finds the local app that a path belongs to, loads its metadata and root file, and writes them
 * back. FindApp walks upward from an absolute path. For each directory, loadAppRoot reads the .kiv
 * metadata file when present and picks the root file from its config version, or else by probing
 * the older root files. loadRootFile then decodes it with the record layout for that version, as
 * described by the Record specializations. Reads go through ConfinedFileSystem, and a link leading
 * out of the directory raises OutsideApp, which stops the search instead of letting it go upward.
 * WriteConfig and AsApp produce the files for a given version.
 */
#include "local/app.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "appconfig/filesystem.h"
#include "base/feedback.h"
#include "base/format.h"
#include "base/posix.h"

namespace tessary::appconfig {

// Each v call names a JSON key and its field; Omit::kEmpty fields are left out when empty. Here
// security, custom_user_data_config and sync are written even when empty.
template <>
struct Record<local::AppDataV1> {
  template <class V, class S>
  static void Fields(V& v, S& x) {
    v("config_version", x.ConfigVersionValue);
    v("app_id", x.IDValue, Omit::kEmpty);
    v("name", x.NameValue);
    v("provider_region", x.ProviderRegionValue);
    v("deployment_model", x.DeploymentModelValue);
    v("environment", x.EnvironmentValue, Omit::kEmpty);
    v("security", x.Security);
    v("hosting", x.Hosting, Omit::kEmpty);
    v("custom_user_data_config", x.CustomUserDataConfig);
    v("sync", x.Sync);
  }
};

// Every field after config_version may be omitted; this layout has no security, hosting or sync
// keys.
template <>
struct Record<local::AppDataV2> {
  template <class V, class S>
  static void Fields(V& v, S& x) {
    v("config_version", x.ConfigVersionValue);
    v("app_id", x.IDValue, Omit::kEmpty);
    v("name", x.NameValue, Omit::kEmpty);
    v("provider_region", x.ProviderRegionValue, Omit::kEmpty);
    v("deployment_model", x.DeploymentModelValue, Omit::kEmpty);
    v("environment", x.EnvironmentValue, Omit::kEmpty);
    v("allowed_request_origins", x.AllowedRequestOrigins, Omit::kEmpty);
  }
};

}  // namespace tessary::appconfig

namespace tessary::local {

namespace {

using appconfig::CleanPath;
using appconfig::JoinPath;
using appconfig::kConfigVersion20180301;
using appconfig::kConfigVersion20200603;
using appconfig::kConfigVersion20210101;
using appconfig::kConfigVersion20230101;

// How many directories a search looks at, the start directory included.
constexpr int kMaxSearchDepth = 8;
// Mode for created files, before the umask is applied.
constexpr std::uint32_t kWriteMode = 0666;

// Absent means "no such entry" for our purposes, including a file standing where a directory
// of the path was expected.
bool isAbsence(int err) { return err == ENOENT || err == ENOTDIR; }

enum class Exists { kNo, kYes };

// Only ENOENT and ENOTDIR mean kNo; other stat failures, such as EACCES, are errors. stat follows
// links, so a dangling link counts as absent.
Result<Exists> examine(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return Exists::kYes;
  int err = errno;
  if (isAbsence(err)) return Exists::kNo;
  return Fail(ErrnoError("stat", path, err));
}

Result<std::string> absPath(const std::string& path) {
  appconfig::OSFileSystem fs;
  return fs.Abs(path);
}

// 0 for any other file; loadRootFile rejects that as an invalid config file.
int versionOfFile(const File& f) {
  if (f == kFileYarrel) return kConfigVersion20180301;
  if (f == kFileConfig) return kConfigVersion20200603;
  if (f == kFileTavinConfig) return kConfigVersion20210101;
  if (f == kFileRootConfig) return kConfigVersion20230101;
  return 0;
}

std::optional<File> fileOfVersion(int version) {
  switch (version) {
    case kConfigVersion20180301:
      return kFileYarrel;
    case kConfigVersion20200603:
      return kFileConfig;
    case kConfigVersion20210101:
      return kFileTavinConfig;
    case kConfigVersion20230101:
      return kFileRootConfig;
    default:
      return std::nullopt;
  }
}

// Without a version in the metadata the older root files are probed in this order; the last one
// present wins. root_config.json is deliberately absent: a 20230101 app is known by its metadata.
const File* const kProbeOrder[] = {&kFileTavinConfig, &kFileConfig, &kFileYarrel};

struct RootFile {
  std::shared_ptr<const AppData> data;
  appconfig::AppConfig rootConfig;
};

template <class T>
Result<std::shared_ptr<const AppData>> decodeAppData(const std::string& text) {
  // Decodes into the concrete record type, then shares it as const AppData.
  auto rec = std::make_shared<T>();
  if (auto r = appconfig::Unmarshal(text, *rec); !r) return Fail(r.error());
  return std::shared_ptr<const AppData>(std::move(rec));
}

Result<RootFile> loadRootFile(const std::string& dir, const File& config) {
  std::string path = JoinPath(dir, config.String());
  auto parseFailure = [&](const Error& cause) {
    return Error::Wrap("failed to parse app config at " + path, cause);
  };
  appconfig::OSFileSystem os;
  appconfig::ConfinedFileSystem fs(os, dir);
  auto text = fs.ReadFile(path);
  if (!text) {
    // OutsideApp is passed through unwrapped so that callers can detect it with Is<OutsideApp>;
    // other read errors are wrapped with the path.
    if (text.error().Is<appconfig::OutsideApp>()) return Fail(text.error());
    return Fail(parseFailure(text.error()));
  }
  RootFile out;
  // The V1 layout serves both 20180301 and 20200603; a 20230101 file fills rootConfig and leaves
  // data null.
  switch (versionOfFile(config)) {
    case kConfigVersion20180301:
    case kConfigVersion20200603: {
      auto d = decodeAppData<AppDataV1>(*text);
      if (!d) return Fail(parseFailure(d.error()));
      out.data = std::move(*d);
      break;
    }
    case kConfigVersion20210101: {
      auto d = decodeAppData<AppDataV2>(*text);
      if (!d) return Fail(parseFailure(d.error()));
      out.data = std::move(*d);
      break;
    }
    case kConfigVersion20230101:
      if (auto r = appconfig::Unmarshal(*text, out.rootConfig); !r) return Fail(parseFailure(r.error()));
      break;
    default:
      return Fail(Errorf("invalid config file: %s", config.String()));
  }
  return out;
}

// The app whose root is `dir`, or nullopt when `dir` is not an app root. Only a metadata file
// that exists but cannot be read is an error.
Result<std::optional<App>> loadAppRoot(const std::string& dir) {
  App app;
  std::string metaPath = JoinPath(dir, appconfig::kMetaDir, appconfig::kMetaFile);
  auto metaFailure = [&](const Error& cause) {
    return Error::Wrap("failed to parse meta file at " + metaPath, cause);
  };
  // A stat failure other than absence is wrapped with the metadata path and ends the search.
  auto metaExists = examine(metaPath);
  if (!metaExists) return Fail(metaFailure(metaExists.error()));
  if (*metaExists == Exists::kYes) {
    appconfig::OSFileSystem os;
    appconfig::ConfinedFileSystem fs(os, dir);
    auto text = fs.ReadFile(metaPath);
    if (!text) {
      // A link out of the app is named as such, not taken for a damaged file.
      if (text.error().Is<appconfig::OutsideApp>()) return Fail(text.error());
      return Fail(metaFailure(text.error()));
    }
    if (auto r = appconfig::Unmarshal(*text, app.Meta); !r) return Fail(metaFailure(r.error()));
  }

  // Without a metadata file, Meta stays zero, so the version is 0, fileOfVersion gives nullopt,
  // and probing begins.
  std::optional<File> config = fileOfVersion(app.Meta.ConfigVersion);
  if (!config) {
    // No break: if both config.json and yarrel.json exist, yarrel.json is chosen with 20180301.
    // The version is also stored in Meta, where WriteConfig reads it.
    for (const File* f : kProbeOrder) {
      auto exists = examine(JoinPath(dir, f->String()));
      if (!exists) return Fail(exists.error());
      if (*exists == Exists::kNo) continue;
      config = *f;
      app.Meta.ConfigVersion = versionOfFile(*f);
    }
  }
  // With neither a metadata version nor any probed file present, this directory is not a root.
  if (!config) return std::optional<App>();

  // A root file that cannot be read only means that this is not the root; the caller goes on
  // looking upward. One that leads outside the app is refused: going on upward would take a
  // parent for the app the user is in.
  auto root = loadRootFile(dir, *config);
  if (!root) {
    if (root.error().Is<appconfig::OutsideApp>()) return Fail(root.error());
    return std::optional<App>();
  }
  // A decoded old-layout file whose config_version is 0 or missing is not a root; for 20230101,
  // data is null and this check is skipped.
  if (root->data && root->data->ConfigVersion() == 0) return std::optional<App>();

  // Both App.RootDir and Meta.RootDir receive the directory that was searched.
  app.RootDir = dir;
  app.Meta.RootDir = dir;
  app.Config = *config;
  app.AppData = std::move(root->data);
  app.RootConfig = std::move(root->rootConfig);
  return std::optional<App>(std::move(app));
}

}  // namespace

Result<std::string> AppDataV1::ConfigData() const { return MarshalJSON(*this); }
Result<std::string> AppDataV2::ConfigData() const { return MarshalJSON(*this); }

std::string App::Option() const {
  if (!AppData) return "";
  if (!AppData->ID().empty()) return AppData->ID();
  return AppData->Name();
}

// The metadata is written first; if that fails, the root file is not written. The layout is chosen
// by Meta.ConfigVersion, not by Config. Without AppData, and for a version other than 20230101,
// only the metadata is written.
Result<void> App::WriteConfig() const {
  std::string metaPath = JoinPath(RootDir, appconfig::kMetaDir, appconfig::kMetaFile);
  auto meta = MarshalJSON(Meta);
  if (!meta) return Fail(meta.error());
  if (auto r = WriteFile(metaPath, kWriteMode, *meta); !r) return r;
  if (Meta.ConfigVersion == kConfigVersion20230101) {
    auto root = MarshalJSON(RootConfig);
    if (!root) return Fail(root.error());
    return WriteFile(JoinPath(RootDir, kFileRootConfig.String()), kWriteMode, *root);
  }
  if (!AppData) return {};
  auto data = AppData->ConfigData();
  if (!data) return Fail(data.error());
  return WriteFile(JoinPath(RootDir, Config.String()), kWriteMode, *data);
}

Result<std::optional<App>> FindApp(const std::string& path) {
  auto abs = absPath(path);
  if (!abs) return Fail(abs.error());
  std::string dir = *abs;
  // Checks the start plus up to seven parents; e.g. from /a/b/c it tries /a/b/c, /a/b, /a and /,
  // then stops.
  for (int i = 0; i < kMaxSearchDepth; ++i) {
    auto app = loadAppRoot(dir);
    // Any error ends the whole search instead of moving on to the parent.
    if (!app) return Fail(app.error());
    if (*app) return app;
    // "/" is checked once, then the loop ends.
    if (dir == "/") break;
    dir = appconfig::DirName(dir);
  }
  return std::optional<App>();
}

Result<App> ResolveLocalPath(const std::string& searchPath) {
  auto abs = absPath(searchPath);
  if (!abs) return Fail(abs.error());
  auto exists = examine(*abs);
  // Only a confirmed absence gives the missing-path form; if stat itself fails, the search still
  // runs.
  if (exists && *exists == Exists::kNo) return Fail(feedback::ErrProjectInvalid(searchPath, false));
  auto app = FindApp(*abs);
  if (!app) return Fail(app.error());
  if (!*app) return Fail(feedback::ErrProjectInvalid(searchPath, true));
  return std::move(**app);
}

// Version 20210101 yields a V2 record for tavin_config.json; any other version, older ones
// included, yields the root_config.json layout.
App AsApp(const std::string& rootDir, int configVersion, const dosk::App& remoteApp) {
  App app;
  app.RootDir = rootDir;
  if (configVersion == kConfigVersion20210101) {
    app.Config = kFileTavinConfig;
    auto data = std::make_shared<AppDataV2>();
    data->ConfigVersionValue = kConfigVersion20210101;
    data->IDValue = remoteApp.ClientAppID;
    data->NameValue = remoteApp.Name;
    data->ProviderRegionValue = remoteApp.Meta.ProviderRegion;
    data->DeploymentModelValue = remoteApp.Meta.DeploymentModel.String();
    data->EnvironmentValue = remoteApp.Meta.Environment.String();
    app.AppData = std::move(data);
  } else {
    app.Config = kFileRootConfig;
    app.RootConfig.Name = remoteApp.Name;
    app.RootConfig.ProviderRegion = remoteApp.Meta.ProviderRegion;
    app.RootConfig.DeploymentModel = remoteApp.Meta.DeploymentModel.String();
    app.RootConfig.Environment = remoteApp.Meta.Environment.String();
    app.RootConfig.AllowedRequestOrigins = remoteApp.Meta.AllowedRequestOrigins;
  }
  // Both IDs are needed; otherwise Meta keeps its defaults, including version 0.
  if (!remoteApp.ID.empty() && !remoteApp.GroupID.empty()) {
    app.Meta.ConfigVersion = configVersion;
    app.Meta.AppID = remoteApp.ID;
    app.Meta.GroupID = remoteApp.GroupID;
    app.Meta.ClientAppID = remoteApp.ClientAppID;
    app.Meta.LastPulled = 0;
  }
  return app;
}

}  // namespace tessary::local
