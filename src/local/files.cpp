// File operations shared by the local-project code: writing files so that a crash never leaves
// a half-written one, unpacking archives from the service and locating a template's README.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "appconfig/filesystem.h"
#include "base/atomic_file.h"
#include "base/format.h"
#include "base/posix.h"
#include "dosk/zip_archive.h"
#include "http/client.h"
#include "local/app.h"

namespace tessary::local {

namespace {

constexpr std::uint32_t kDirEntryMode = 0755;
constexpr std::uint32_t kMkdirMode = 0777;
constexpr std::size_t kCopyBufferSize = 32 * 1024;
// Limits of an archive unpacked by WriteZip. A template's client code is a few megabytes of
// sources in a few hundred files; these leave ample room for that and none for an archive bomb.
constexpr std::uint64_t kMaxZipBytes = std::uint64_t{256} << 20;
constexpr std::uint64_t kMaxZipEntries = 10000;

// A writer locks its temporary file right after creating it; the grace covers that instant, and
// a writer from before the lock existed that is still at work.
constexpr std::time_t kTempFileGraceSeconds = 10;

// The permission bits an entry was stored with. Archives made on Unix keep them in the upper
// half of the external attributes; others only say whether the file is read-only.
std::uint32_t entryMode(zip_t* za, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attr = 0;
  if (zip_file_get_external_attributes(za, index, 0, &opsys, &attr) != 0) return 0644;
  if (opsys == ZIP_OPSYS_UNIX) {
    std::uint32_t mode = (attr >> 16) & 0777;
    return mode != 0 ? mode : 0644;
  }
  constexpr zip_uint32_t kDosReadOnly = 0x01;
  return (attr & kDosReadOnly) != 0 ? 0444 : 0666;
}

// The target of an entry below `base` (absolute and clean), or nullopt when it would land
// anywhere else.
std::optional<std::string> entryTarget(const std::string& base, std::string_view name) {
  if (name.empty() || name.front() == '/') return std::nullopt;
  std::string target = appconfig::JoinPath(base, name);
  if (target == base) return target;
  std::string prefix = base == "/" ? base : base + "/";
  if (target.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  return target;
}

}  // namespace

Result<void> WriteFile(const std::string& path, std::uint32_t perm, const Reader& reader) {
  appconfig::OSFileSystem fs;
  std::string dir = appconfig::DirName(path);
  if (auto r = fs.MkdirAll(dir, kMkdirMode); !r) {
    return Fail(Errorf("failed to create directory at %s: %w", dir, r.error()));
  }
  // No fsync: a pull writes thousands of files, and syncing each would cost far more than the
  // power-loss case it guards; the rename already keeps a failed run from leaving half a file.
  auto file = AtomicFile::Create(path, {.mode = perm});
  if (!file) return Fail(Errorf("failed to open file at %s: %w", path, file.error()));
  auto writeFailure = [&](const Error& cause) {
    return Errorf("failed to write file at %s: %w", path, cause);
  };
  std::string buf(kCopyBufferSize, '\0');
  for (;;) {
    auto n = reader(buf.data(), buf.size());
    if (!n) return Fail(writeFailure(n.error()));
    if (*n == 0) break;
    if (auto w = file->Write(std::string_view(buf.data(), *n)); !w) return Fail(writeFailure(w.error()));
  }
  if (auto c = file->Commit(); !c) return Fail(writeFailure(c.error()));
  return {};
}

Result<void> WriteFile(const std::string& path, std::uint32_t perm, std::string_view data) {
  std::size_t offset = 0;
  return WriteFile(path, perm, [&](char* buf, std::size_t n) -> Result<std::size_t> {
    std::size_t k = std::min(n, data.size() - offset);
    std::memcpy(buf, data.data() + offset, k);
    offset += k;
    return k;
  });
}

bool RemoveStaleTempFile(const std::string& path) {
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  const int fd = file.Get();
  if (fd < 0) return false;
  struct stat st {};
  bool stale = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
               std::time(nullptr) - st.st_mtime >= kTempFileGraceSeconds;
  // Removed while the lock is held, so that no writer can take the file up in between.
  return stale && ::unlink(path.c_str()) == 0;
}

Result<void> WriteZip(const std::string& wd, std::string_view zipPkg) {
  // What this extraction made, removed again when it fails: files first, then directories from
  // the deepest up.
  std::vector<std::string> createdFiles;
  std::vector<std::string> createdDirs;
  auto noteNewDirs = [&createdDirs](const std::string& dir) {
    std::vector<std::string> missing;
    struct stat st {};
    for (std::string d = dir; !d.empty() && ::lstat(d.c_str(), &st) != 0 && errno == ENOENT;) {
      missing.push_back(d);
      std::string parent = appconfig::DirName(d);
      if (parent == d) break;
      d = std::move(parent);
    }
    createdDirs.insert(createdDirs.end(), missing.rbegin(), missing.rend());
  };
  auto undo = [&](Error err) -> Result<void> {
    std::error_code ec;
    for (auto it = createdFiles.rbegin(); it != createdFiles.rend(); ++it) std::filesystem::remove(*it, ec);
    for (auto it = createdDirs.rbegin(); it != createdDirs.rend(); ++it) std::filesystem::remove(*it, ec);
    return Fail(std::move(err));
  };

  appconfig::OSFileSystem fs;
  noteNewDirs(wd);
  if (auto r = fs.MkdirAll(wd, 0777); !r) {
    return undo(Errorf("failed to create directory at %s: %w", wd, r.error()));
  }
  // Comparing absolute paths keeps a relative `wd` such as "." from refusing every entry.
  auto base = fs.Abs(wd);
  if (!base) return undo(base.error());

  Result<ziparchive::Archive> za = ziparchive::OpenBuffer(zipPkg);
  if (!za) return undo(Errorf("failed to read zip archive: %s", za.error().Message()));

  // The archive comes from the service: before anything is written, every entry must have a
  // target inside `wd`, and the whole must stay within the limits; a few kilobytes of zip can
  // otherwise unpack to gigabytes.
  zip_int64_t count = zip_get_num_entries(za->get(), 0);
  if (count > static_cast<zip_int64_t>(kMaxZipEntries)) {
    return undo(Errorf("zip archive holds %d entries, more than the limit of %d", count, kMaxZipEntries));
  }
  struct Entry {
    std::string name;
    std::string target;
    std::uint64_t size = 0;
  };
  std::vector<Entry> entries;
  std::uint64_t declared = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    auto index = static_cast<zip_uint64_t>(i);
    const char* rawName = zip_get_name(za->get(), index, ZIP_FL_ENC_GUESS);
    if (rawName == nullptr) return undo(Errorf("failed to read zip archive: %s", za->ErrorText()));
    std::string name = rawName;
    std::optional<std::string> target = entryTarget(*base, name);
    if (!target) return undo(Errorf("zip entry %q would be written outside %s", name, wd));
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za->get(), index, 0, &st) != 0 || (st.valid & ZIP_STAT_SIZE) == 0) {
      return undo(Errorf("failed to read zip entry %q: %s", name, za->ErrorText()));
    }
    declared += st.size;
    if (st.size > kMaxZipBytes || declared > kMaxZipBytes) {
      return undo(Errorf("zip archive unpacks to more than the limit of %s", http::SizeText(kMaxZipBytes)));
    }
    entries.push_back({std::move(name), std::move(*target), st.size});
  }

  for (zip_int64_t i = 0; i < count; ++i) {
    auto index = static_cast<zip_uint64_t>(i);
    const Entry& entry = entries[static_cast<std::size_t>(i)];
    const std::string& name = entry.name;
    if (name.back() == '/') {
      noteNewDirs(entry.target);
      if (auto r = fs.MkdirAll(entry.target, kDirEntryMode); !r) {
        return undo(Errorf("failed to create directory at %s: %w", entry.target, r.error()));
      }
      continue;
    }

    ziparchive::EntryFile zf(zip_fopen_index(za->get(), index, 0));
    if (!zf) return undo(Errorf("failed to open zip entry %q: %s", name, za->ErrorText()));
    zip_file_t* file = zf.get();
    // An entry holds no more than it declared: the limits above were checked against that.
    std::uint64_t left = entry.size;
    auto reader = [file, &name, &left](char* buf, std::size_t n) -> Result<std::size_t> {
      std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n, left + 1));
      zip_int64_t got = zip_fread(file, buf, want);
      if (got < 0) return Fail(Errorf("failed to read zip entry %q: %s", name, zip_file_strerror(file)));
      if (static_cast<std::uint64_t>(got) > left) {
        return Fail(Errorf("zip entry %q holds more than its declared size", name));
      }
      left -= static_cast<std::uint64_t>(got);
      return static_cast<std::size_t>(got);
    };
    noteNewDirs(appconfig::DirName(entry.target));
    struct stat existing {};
    bool isNew = ::lstat(entry.target.c_str(), &existing) != 0;
    if (auto r = WriteFile(entry.target, entryMode(za->get(), index), reader); !r) return undo(r.error());
    if (isNew) createdFiles.push_back(entry.target);
  }
  return {};
}

Result<std::string> FindReadme(const std::string& projectPath, const std::string& relativePath,
                               const std::string& templateID) {
  std::string dir = appconfig::JoinPath(projectPath, "frontend", templateID);
  // The directory is listed and its names compared, rather than handing a glob pattern built
  // from the template ID to the matcher, so that the ID is never read as a pattern.
  std::vector<std::string> matches;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string_view n = e->d_name;
      if (n.starts_with("README")) matches.emplace_back(n);
    }
    ::closedir(d);
  }
  if (matches.size() != 1) return std::string();

  std::string ext;
  std::string_view match = matches.front();
  if (auto dot = match.rfind('.'); dot != std::string_view::npos) ext = match.substr(dot);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::string readme = appconfig::JoinPath(relativePath, "frontend", templateID);
  return readme + "/README" + ext;
}

}  // namespace tessary::local
