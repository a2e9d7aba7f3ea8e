#include "local/dependencies.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "appconfig/filesystem.h"
#include "base/format.h"
#include "base/posix.h"
#include "base/strings.h"
#include "dosk/zip_archive.h"
#include "local/app.h"

namespace tessary::local {

namespace {

using appconfig::JoinPath;

constexpr std::string_view kFunctionsDir = "functions";
constexpr std::string_view kNodeModules = "node_modules";
constexpr std::string_view kPackageJSON = "package.json";
constexpr std::string_view kArchiveName = "node_modules.zip";

// The extension of the last element of `path`, with its dot; "" when it has none.
std::string extensionOf(std::string_view path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    char c = path[i - 1];
    if (c == '/') break;
    if (c == '.') return std::string(path.substr(i - 1));
  }
  return {};
}

using ArchiveMatcher = bool (*)(const std::string& path);

// The archive kinds the service installs from, most preferred first.
const ArchiveMatcher preferredArchiveMatchers[] = {
    [](const std::string& p) { return AsciiLower(extensionOf(p)) == ".zip"; },
    [](const std::string& p) { return AsciiLower(extensionOf(p)) == ".tar"; },
    [](const std::string& p) { return AsciiLower(extensionOf(p)) == ".tgz" || p.ends_with(".tar.gz"); },
};

struct Selected {
  std::string path;
  bool isDirectory = false;
};

// Picks the upload among the node_modules* entries (sorted by name): the most preferred archive
// kind, else the first entry without an extension, taken as a directory.
Result<Selected> selectArchive(const std::vector<std::string>& paths) {
  for (ArchiveMatcher matches : preferredArchiveMatchers) {
    for (const std::string& p : paths) {
      if (matches(p)) return Selected{p, false};
    }
  }
  for (const std::string& p : paths) {
    if (extensionOf(p).empty()) return Selected{p, true};
  }
  return Fail(Errorf("make sure file format is one of [%s, %s, %s, %s]", ".zip", ".tar", ".tgz", ".tar.gz"));
}

// The functions directory of the local app found from `path`, or nullopt when there is none.
Result<std::optional<std::string>> functionsDir(const std::string& path) {
  auto app = FindApp(path);
  if (!app) return Fail(app.error());
  if (!*app) return std::optional<std::string>();
  return std::optional<std::string>(JoinPath((*app)->RootDir, kFunctionsDir));
}

struct ArchiveEntry {
  std::string file;  // where the content is read from
  std::string name;  // the entry's name in the archive
};

// The entry name of the directory `dir`: its path relative to `rootDir`, or the whole path when
// it does not lie below it.
std::string entryPrefix(const std::string& rootDir, const std::string& dir) {
  std::string root = appconfig::CleanPath(rootDir);
  std::string clean = appconfig::CleanPath(dir);
  std::string prefix = root == "/" ? root : root + "/";
  if (clean.starts_with(prefix)) return clean.substr(prefix.size());
  return clean;
}

// Every regular file below `dir`, in lexical walk order, named by `prefix` and its path below
// `dir`. A `dir` that is a symbolic link is followed (a linked node_modules is common in
// workspaces); links below it are not.
Result<std::vector<ArchiveEntry>> archiveEntries(const std::string& dir, const std::string& prefix) {
  std::string walkRoot = dir;
  if (char* resolved = ::realpath(dir.c_str(), nullptr)) {
    walkRoot = resolved;
    ::free(resolved);
  }
  std::vector<ArchiveEntry> entries;
  appconfig::OSFileSystem fs;
  auto walked = fs.Walk(walkRoot,
                        [&](const std::string& p, const std::string& rel,
                            const appconfig::DirEntry& e) -> Result<appconfig::WalkAction> {
                          if (e.type == appconfig::EntryType::kFile)
                            entries.push_back({p, rel.empty() ? prefix : prefix + "/" + rel});
                          return appconfig::WalkAction::kContinue;
                        });
  if (!walked) return Fail(walked.error());
  return entries;
}

Result<void> writeZip(const std::string& archive, const std::vector<ArchiveEntry>& entries) {
  if (entries.empty()) {
    // libzip writes no file at all for an archive without entries, but an empty directory
    // still needs something to upload: an archive that is only its end record.
    static constexpr char kEmptyZip[22] = {'P', 'K', 5, 6};
    return WriteFile(archive, 0666, std::string_view(kEmptyZip, sizeof kEmptyZip));
  }
  int zerr = 0;
  ziparchive::Archive za(zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &zerr));
  if (!za) return Fail(Errorf("failed to create %s: %s", archive, ziparchive::ErrorRecord(zerr).Text()));
  for (const auto& [file, name] : entries) {
    // The source reads the file only when the archive is written, one file at a time, so
    // the packages are never held in memory together.
    ziparchive::Source src(zip_source_file(za.get(), file.c_str(), 0, -1));  // -1: to the end
    zip_int64_t idx = -1;
    if (src) {
      idx = zip_file_add(za.get(), name.c_str(), src.get(), ZIP_FL_ENC_UTF_8);
      if (idx >= 0) src.Release();  // the archive owns it now
    }
    if (idx < 0 ||
        zip_set_file_compression(za.get(), static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 0) != 0) {
      return Fail(Errorf("failed to add %s to %s: %s", file, archive, za.ErrorText()));
    }
  }
  if (!za.Close()) return Fail(Errorf("failed to write %s: %s", archive, za.ErrorText()));
  return {};
}

// Where `path` leads when it is a symbolic link (resolved to the end) whose target lies outside
// `appDir`; nullopt otherwise.
std::optional<std::string> linkOutside(const std::string& path, const std::string& appDir) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
  auto resolve = [](const std::string& p) -> std::optional<std::string> {
    char* resolved = ::realpath(p.c_str(), nullptr);
    if (resolved == nullptr) return std::nullopt;
    std::string out = resolved;
    ::free(resolved);
    return out;
  };
  std::optional<std::string> target = resolve(path);
  std::optional<std::string> root = resolve(appDir);
  if (!target || !root) return std::nullopt;
  std::string prefix = *root == "/" ? *root : *root + "/";
  if (target->starts_with(prefix)) return std::nullopt;
  return target;
}

void removeTempDir(const std::string& dir) {
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace

Result<Dependencies> ResolveAppDependencies(const std::string& rootDir, bool includePackageJSON) {
  return includePackageJSON ? FindPackageJSON(rootDir) : FindNodeModules(rootDir);
}

Result<Dependencies> FindNodeModules(const std::string& path) {
  auto dir = functionsDir(path);
  if (!dir) return Fail(dir.error());
  if (!*dir) return Dependencies{};
  const std::string& functions = **dir;

  std::vector<std::string> candidates;
  appconfig::OSFileSystem fs;
  auto entries = fs.ReadDir(functions);
  if (entries) {
    for (const appconfig::DirEntry& e : *entries) {
      if (e.name.starts_with(kNodeModules)) candidates.push_back(JoinPath(functions, e.name));
    }
  } else if (!appconfig::IsNotFound(entries.error())) {
    return Fail(entries.error());
  }
  if (candidates.empty()) return Fail(Errorf("node_modules archive not found at '%s'", functions));

  auto selected = selectArchive(candidates);
  if (!selected)
    return Fail(Errorf("failed to find supported archive file at %s: %w", functions, selected.error()));
  auto abs = fs.Abs(selected->path);
  if (!abs) return Fail(abs.error());
  return Dependencies{functions, *abs, selected->isDirectory};
}

Result<Dependencies> FindPackageJSON(const std::string& path) {
  auto dir = functionsDir(path);
  if (!dir) return Fail(dir.error());
  if (!*dir) return Dependencies{};
  const std::string& functions = **dir;

  std::string file = JoinPath(functions, kPackageJSON);
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) {
    int err = errno;
    if (err == ENOENT || err == ENOTDIR) return Fail(Errorf("package.json not found at '%s'", functions));
    return Fail(ErrnoError("stat", file, err));
  }
  return Dependencies{functions, file, false};
}

Result<Dependencies::Upload> Dependencies::PrepareUpload(const Warn& warn) const {
  struct stat st {};
  if (::stat(FilePath.c_str(), &st) != 0) return Fail(ErrnoError("stat", FilePath, errno));
  if (!isDirectory && !S_ISREG(st.st_mode)) return Fail(Errorf("%s is not a regular file", FilePath));
  if (isDirectory && !S_ISDIR(st.st_mode)) return Fail(Errorf("%s is not a directory", FilePath));
  if (warn) {
    if (auto target = linkOutside(FilePath, appconfig::DirName(RootDir))) {
      warn(Sprintf("%s is a symbolic link to %s, outside the app directory; uploading what it holds",
                   FilePath, *target));
    }
  }
  if (!isDirectory) return Upload{FilePath, [] {}};

  appconfig::OSFileSystem fs;
  if (auto type = fs.Lstat(FilePath); !type) return Fail(type.error());
  auto entries = archiveEntries(FilePath, entryPrefix(RootDir, FilePath));
  if (!entries) return Fail(entries.error());

  std::error_code ec;
  std::filesystem::path tmpRoot = std::filesystem::temp_directory_path(ec);
  if (ec) tmpRoot = "/tmp";
  std::string pattern = (tmpRoot / "tessary-dependencies-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return Fail(ErrnoError("mkdtemp", pattern, errno));
  std::string tempDir = pattern;

  std::string archive = JoinPath(tempDir, kArchiveName);
  // A half-written archive is of no use to anyone: it goes with its directory.
  if (auto r = writeZip(archive, *entries); !r) {
    removeTempDir(tempDir);
    return Fail(r.error());
  }
  // The archive lives in a directory of its own, which goes away with it.
  return Upload{archive, [tempDir] { removeTempDir(tempDir); }};
}

Result<DependenciesDiffResult> DiffDependencies(const Context& ctx, const Dependencies& deps,
                                                dosk::Client& client, const std::string& groupID,
                                                const std::string& appID, const Dependencies::Warn& warn) {
  auto upload = deps.PrepareUpload(warn);
  if (!upload) return Fail(upload.error());
  auto diff = client.DiffDependencies(ctx, groupID, appID, upload->Path);
  if (!diff) {
    upload->Cleanup();
    return Fail(diff.error());
  }
  return DependenciesDiffResult{std::move(*diff), std::move(*upload)};
}

}  // namespace tessary::local
