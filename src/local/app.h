#pragma once
// The light-weight view of a local app directory: where its root is, which layout version it
// uses, which remote app it belongs to (.kiv/meta.json) and the identity in its root file. Commands
// ask this before reading any configuration; reading the whole tree is ReadAppFromFS's job.
// Unlike the configuration tree code this works directly on the operating system's file system.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "appconfig/codec.h"
#include "appconfig/io/common/marshal.h"
#include "appconfig/models.h"
#include "base/error.h"
#include "dosk/apps.h"

namespace tessary::local {

// A file name split into its stem and extension (with the dot).
struct File {
  std::string Name;
  std::string Ext;
  std::string String() const { return Name + Ext; }
  friend bool operator==(const File&, const File&) = default;
};

inline const File kFileMeta{"meta", ".json"};
inline const File kFileRootConfig{"root_config", ".json"};    // 20230101
inline const File kFileTavinConfig{"tavin_config", ".json"};  // 20210101
inline const File kFileConfig{"config", ".json"};             // 20200603
inline const File kFileYarrel{"yarrel", ".json"};             // 20180301

// The decoded root file of the layouts older than 20230101.
class AppData {
 public:
  virtual ~AppData() = default;
  // The root file's content in the file form, ready to be written.
  virtual Result<std::string> ConfigData() const = 0;
  virtual int ConfigVersion() const = 0;
  virtual const std::string& ID() const = 0;  // the client app ID (key "app_id")
  virtual const std::string& Name() const = 0;
  virtual const std::string& ProviderRegion() const = 0;
  virtual const std::string& DeploymentModel() const = 0;
  virtual const std::string& Environment() const = 0;
};

// The first generation root record (yarrel.json of 20180301, config.json of 20200603). Members
// of the file that are not listed here are ignored when reading.
struct AppDataV1 final : AppData {
  int ConfigVersionValue = 0;
  std::string IDValue;  // left out when empty
  std::string NameValue;
  std::string ProviderRegionValue;
  std::string DeploymentModelValue;
  std::string EnvironmentValue;  // left out when empty
  appconfig::Object Security;
  appconfig::Object Hosting;  // left out when empty
  appconfig::Object CustomUserDataConfig;
  appconfig::Object Sync;

  Result<std::string> ConfigData() const override;
  int ConfigVersion() const override { return ConfigVersionValue; }
  const std::string& ID() const override { return IDValue; }
  const std::string& Name() const override { return NameValue; }
  const std::string& ProviderRegion() const override { return ProviderRegionValue; }
  const std::string& DeploymentModel() const override { return DeploymentModelValue; }
  const std::string& Environment() const override { return EnvironmentValue; }
};

// The second generation root record (tavin_config.json of 20210101); every member after the
// version is left out when empty.
struct AppDataV2 final : AppData {
  int ConfigVersionValue = 0;
  std::string IDValue;
  std::string NameValue;
  std::string ProviderRegionValue;
  std::string DeploymentModelValue;
  std::string EnvironmentValue;
  std::vector<std::string> AllowedRequestOrigins;

  Result<std::string> ConfigData() const override;
  int ConfigVersion() const override { return ConfigVersionValue; }
  const std::string& ID() const override { return IDValue; }
  const std::string& Name() const override { return NameValue; }
  const std::string& ProviderRegion() const override { return ProviderRegionValue; }
  const std::string& DeploymentModel() const override { return DeploymentModelValue; }
  const std::string& Environment() const override { return EnvironmentValue; }
};

// A local app.
struct App {
  std::string RootDir;  // absolute when found by a search
  File Config;          // the root configuration file
  // Contents of .kiv/meta.json (all zero when the file is absent); its RootDir is set to the
  // app's root when the app was found by a search.
  appconfig::Meta Meta;
  // The decoded root file for versions other than 20230101; null otherwise.
  std::shared_ptr<const local::AppData> AppData;
  // The decoded root file for version 20230101.
  appconfig::AppConfig RootConfig;

  // Writes .kiv/meta.json and the root file (root_config.json from RootConfig for 20230101,
  // else AppData's file when there is AppData). Nothing is removed.
  Result<void> WriteConfig() const;

  // How the local app is named when a remote app must be chosen: "" without AppData, else the
  // client app ID, or the name when the root file has no client app ID.
  std::string Option() const;
};

// Searches `path` and up to seven of its parents (stopping after "/") for an app root. Nothing
// found is no error (nullopt). A metadata file that cannot be read or decoded ends the search
// with "failed to parse meta file at <path>"; a broken root file only means that its directory
// is not a root. A metadata or root file that is a symbolic link leading outside its directory
// is refused (an appconfig::OutsideApp error in the chain).
Result<std::optional<App>> FindApp(const std::string& path);

// Like FindApp, but a missing path or a path outside any app is an error for the user (the two
// forms of feedback::ErrProjectInvalid).
Result<App> ResolveLocalPath(const std::string& searchPath);

// The local view of a newly created remote app, ready for WriteConfig. The metadata is filled
// only when the remote app has both an ID and a group ID.
App AsApp(const std::string& rootDir, int configVersion, const dosk::App& remoteApp);

// The file form of a configuration record: four-space indent, one trailing line feed.
template <class T>
Result<std::string> MarshalJSON(const T& value) {
  return appconfig::MarshalIndent(value);
}

// Pulls bytes into `buf` (at most `n`); 0 means the end. An error aborts the copy.
using Reader = std::function<Result<std::size_t>(char* buf, std::size_t n)>;

// Creates the parent directories of `path` (0777 before the umask), then creates or truncates
// `path` with `perm` and copies everything `reader` gives into it.
Result<void> WriteFile(const std::string& path, std::uint32_t perm, const Reader& reader);
Result<void> WriteFile(const std::string& path, std::uint32_t perm, std::string_view data);

// Removes the temporary file at `path` (see appconfig::IsTempFileName) when no run is writing it
// any more: it is not locked by a writer and has not changed for a few seconds. True when it was
// removed.
bool RemoveStaleTempFile(const std::string& path);

// Writes the entries of the zip archive held in `zipPkg` below `wd`, in archive order. An entry
// whose target would lie outside `wd` (absolute, or escaping with "..") is refused before
// anything is written for it. The first failure is returned.
Result<void> WriteZip(const std::string& wd, std::string_view zipPkg);

// The display path of a template's README: when `projectPath`/frontend/<templateID>/ holds
// exactly one file matching README*, "<relativePath>/frontend/<templateID>/README" followed by
// that file's extension in lower case; otherwise "".
Result<std::string> FindReadme(const std::string& projectPath, const std::string& relativePath,
                               const std::string& templateID);

}  // namespace tessary::local
