#pragma once
// The entry points of an app's configuration tree: find the root, choose the layout by version
// and read or write the whole App.
#include <string>
#include <utility>

#include "appconfig/filesystem.h"
#include "appconfig/io/common/marshal.h"
#include "appconfig/models.h"

namespace tessary::appconfig {

struct AppAndMeta {
  App app;
  Meta meta;
};

// Reads the app whose root is `localPath` or one of its (up to seven) ancestors. A file or
// directory of the tree that leads outside the root through a symbolic link is refused with an
// OutsideApp error (see ConfinedFileSystem).
Result<AppAndMeta> ReadAppFromFS(FileSystem& fs, const std::string& localPath);

// Writes the whole tree under meta.RootDir. A version of 0 picks 20210101 when the app has
// external or HTTP endpoint services (only that layout holds them), else 20230101. Nothing is
// deleted: write into an empty directory for an exact image of the app.
Result<void> WriteAppToFS(FileSystem& fs, const Meta& meta, const App& app);

struct LocalConfigVersion {
  int version = 0;
  std::string rootDir;
};
// Root detection, used by ReadAppFromFS and exposed for tests.
// The layout version and root of the tree around `cwd`, by its root file.
Result<LocalConfigVersion> determineLocalConfigVersion(FileSystem& fs, const std::string& cwd);

struct FoundRoot {
  std::string dir;
  bool found = false;
};
// Looks for a file named `targetFilename` in `path` and its parents, 8 directories at most.
Result<FoundRoot> findAppRoot(FileSystem& fs, const std::string& path, std::string_view targetFilename);

}  // namespace tessary::appconfig
