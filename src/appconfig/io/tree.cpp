/*
 * Finds an app's root by searching upward for each version's root file, reads meta.json, and hands
 * the tree to the 20210101 or 20230101 layout. Reading follows a fixed order: detect version and
 * root, confine the file system to that root, load or synthesise Meta, then run the layout's
 * ReadApp. Writing picks a version when the Meta has none and dispatches to the matching layout.
 */
#include "appconfig/io/tree.h"

#include "appconfig/io/v20210101/layout.h"
#include "appconfig/io/v20230101/layout.h"

namespace tessary::appconfig {

namespace {
// The start directory and its parents: a root file further up is not this app's.
constexpr int kMaxSearchDepth = 8;
}  // namespace

Result<FoundRoot> findAppRoot(FileSystem& fs, const std::string& path, std::string_view targetFilename) {
  // The path is made absolute first so that DirName can climb toward "/". A start directory that
  // does not exist gives a not-found result rather than an error.
  auto abs = fs.Abs(path);
  if (!abs) return Fail(abs.error());
  if (!fs.DirExists(*abs)) return FoundRoot{};
  std::string dir = *abs;
  // This checks the start directory and up to seven parents, stopping early at "/". A ReadDir
  // failure on any of them fails the whole search. Only a non-directory entry with the exact name
  // matches.
  for (int i = 0; i < kMaxSearchDepth; ++i) {
    auto entries = fs.ReadDir(dir);
    if (!entries) return Fail(entries.error());
    for (const DirEntry& e : *entries) {
      if (!e.IsDir() && e.name == targetFilename) return FoundRoot{dir, true};
    }
    if (dir == "/") break;
    dir = DirName(dir);
  }
  return FoundRoot{};
}

Result<LocalConfigVersion> determineLocalConfigVersion(FileSystem& fs, const std::string& cwd) {
  struct candidate {
    std::string_view file;
    int version;
  };
  // Candidates are tried newest first, and each one searches all levels before the next is tried.
  // So a root_config.json two levels up wins over a tavin_config.json in the start directory.
  static constexpr candidate kCandidates[] = {
      {kFileRootConfig, kConfigVersion20230101},
      {kFileTavinConfig, kConfigVersion20210101},
      {kFileConfig, kConfigVersion20200603},
      {kFileYarrel, kConfigVersion20180301},
  };
  for (const candidate& c : kCandidates) {
    auto found = findAppRoot(fs, cwd, c.file);
    if (!found) return Fail(found.error());
    if (!found->found) continue;
    // Finding an older root file ends the search with an error. The remaining candidates are not
    // tried.
    if (c.version != kConfigVersion20230101 && c.version != kConfigVersion20210101) {
      return Fail(Errorf("unsupported config version: %d", c.version));
    }
    return LocalConfigVersion{c.version, found->dir};
  }
  return Fail(ErrNoRootConfigFileFound::New());
}

Result<AppAndMeta> ReadAppFromFS(FileSystem& outer, const std::string& localPath) {
  auto detected = determineLocalConfigVersion(outer, localPath);
  if (!detected) return Fail(detected.error());
  // Everything below is what push and diff send to the service: none of it may come from
  // outside the app through a link.
  ConfinedFileSystem fs(outer, detected->rootDir);

  Meta meta;
  std::string metaPath = JoinPath(detected->rootDir, kMetaDir, kMetaFile);
  // A missing meta.json yields a fresh Meta carrying the detected version. Any other failure,
  // including malformed JSON, stops the read.
  if (auto r = UnmarshalJSONFromFile(fs, metaPath, meta); !r) {
    if (!IsNotFound(r.error())) return Fail(r.error());
    meta = Meta{};
    meta.ConfigVersion = detected->version;
  }
  // RootDir is not stored in meta.json, so it is always set from the detected root.
  meta.RootDir = detected->rootDir;

  Result<App> app;
  // The version stored in meta.json, not the one inferred from the root file, decides which layout
  // reads the tree.
  switch (meta.ConfigVersion) {
    case kConfigVersion20210101:
      app = v20210101::ReadApp(fs, meta);
      break;
    case kConfigVersion20230101:
      app = v20230101::ReadApp(fs, meta);
      break;
    default:
      return Fail(
          Errorf("config version '%d' is not supported in current version of the cli", meta.ConfigVersion));
  }
  if (!app)
    return Fail(Errorf("failed to read local v%d app structure: %w", meta.ConfigVersion, app.error()));
  return AppAndMeta{std::move(*app), std::move(meta)};
}

Result<void> WriteAppToFS(FileSystem& fs, const Meta& meta, const App& app) {
  Meta chosen = meta;
  // Only an absent or empty list counts as no services. For example, HTTPServices present but
  // empty still gives 20230101. The layout receives this copy with the chosen version, so
  // meta.json records it.
  if (chosen.ConfigVersion == 0) {
    bool hasServices = (app.ExternalServices && !app.ExternalServices->empty()) ||
                       (app.HTTPServices && !app.HTTPServices->empty());
    chosen.ConfigVersion = hasServices ? kConfigVersion20210101 : kConfigVersion20230101;
  }
  switch (chosen.ConfigVersion) {
    case kConfigVersion20210101:
      return v20210101::WriteApp(fs, chosen, app);
    case kConfigVersion20230101:
      return v20230101::WriteApp(fs, chosen, app);
    default:
      return Fail(Errorf("unsupported config version: %d", chosen.ConfigVersion));
  }
}

}  // namespace tessary::appconfig
