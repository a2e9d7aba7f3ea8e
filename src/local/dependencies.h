#pragma once
// An app's function dependencies as given in its functions directory: a package.json file, or a
// node_modules directory or archive (.zip, .tar, .tgz, .tar.gz). A directory is zipped into a
// temporary archive before it is sent.
#include <functional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "dosk/client.h"
#include "dosk/transfer.h"

namespace tessary::local {

struct Dependencies {
  std::string RootDir;   // the app's functions directory; zip entries are named relative to it
  std::string FilePath;  // absolute path of the archive, the node_modules directory or package.json
  bool isDirectory = false;

  // A zero Dependencies means that no local app was found.
  bool IsZero() const { return RootDir.empty() && FilePath.empty() && !isDirectory; }

  // The file to upload and the action that removes it when it is a temporary archive, together
  // with the temporary directory made for it (a no-op otherwise). Call cleanup when the upload
  // file is no longer needed. A directory is zipped with its regular files only, entries named
  // relative to RootDir; a failed zip leaves nothing behind.
  // A FilePath that is not a regular file (or, for a directory, not a directory) is refused by
  // name: a FIFO or a device would hang the upload or never end. A FilePath that is a symbolic
  // link leading outside the app directory is followed (linked node_modules are common in
  // workspaces), but `warn`, when set, is told so with the link's target first.
  struct Upload {
    std::string Path;
    std::function<void()> Cleanup;
  };
  using Warn = std::function<void(const std::string& message)>;
  Result<Upload> PrepareUpload(const Warn& warn = nullptr) const;
};

// FindPackageJSON when includePackageJSON, else FindNodeModules.
Result<Dependencies> ResolveAppDependencies(const std::string& rootDir, bool includePackageJSON);
Result<Dependencies> FindNodeModules(const std::string& path);
Result<Dependencies> FindPackageJSON(const std::string& path);

struct DependenciesDiffResult {
  dosk::DependenciesDiff Diff;
  Dependencies::Upload Upload;
};

// Prepares the upload and asks the service what installing it would change. On success the
// caller owns the upload and must run its cleanup; on failure the upload is already cleaned up.
Result<DependenciesDiffResult> DiffDependencies(const Context& ctx, const Dependencies& deps,
                                                dosk::Client& client, const std::string& groupID,
                                                const std::string& appID,
                                                const Dependencies::Warn& warn = nullptr);

}  // namespace tessary::local
