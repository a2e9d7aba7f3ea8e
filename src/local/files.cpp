// File operations shared by the local-project code: unpacking archives from the service and
// locating a template's README.
#include <dirent.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <memory>

#include "appconfig/filesystem.h"
#include "base/format.h"
#include "local/app.h"

namespace tessary::local {

namespace {

constexpr std::uint32_t kDirEntryMode = 0755;

struct ArchiveCloser {
  void operator()(zip_t* za) const { zip_discard(za); }
};
struct EntryCloser {
  void operator()(zip_file_t* zf) const { zip_fclose(zf); }
};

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

Result<void> WriteZip(const std::string& wd, std::string_view zipPkg) {
  appconfig::OSFileSystem fs;
  if (auto r = fs.MkdirAll(wd, 0777); !r) {
    return Fail(Errorf("failed to create directory at %s: %w", wd, r.error()));
  }
  // Comparing absolute paths keeps a relative `wd` such as "." from refusing every entry.
  auto base = fs.Abs(wd);
  if (!base) return Fail(base.error());

  zip_error_t zerr;
  zip_error_init(&zerr);
  zip_source_t* src = zip_source_buffer_create(zipPkg.data(), zipPkg.size(), 0, &zerr);
  if (src == nullptr) {
    Error err(Sprintf("failed to read zip archive: %s", zip_error_strerror(&zerr)));
    zip_error_fini(&zerr);
    return Fail(err);
  }
  std::unique_ptr<zip_t, ArchiveCloser> za(zip_open_from_source(src, ZIP_RDONLY, &zerr));
  if (!za) {
    Error err(Sprintf("failed to read zip archive: %s", zip_error_strerror(&zerr)));
    zip_error_fini(&zerr);
    zip_source_free(src);
    return Fail(err);
  }
  zip_error_fini(&zerr);

  zip_int64_t count = zip_get_num_entries(za.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    auto index = static_cast<zip_uint64_t>(i);
    const char* rawName = zip_get_name(za.get(), index, ZIP_FL_ENC_GUESS);
    if (rawName == nullptr) {
      return Fail(Errorf("failed to read zip archive: %s", zip_strerror(za.get())));
    }
    std::string name = rawName;
    // Archives come from elsewhere: an entry must not be able to write outside `wd`.
    std::optional<std::string> target = entryTarget(*base, name);
    if (!target) return Fail(Errorf("zip entry %q would be written outside %s", name, wd));

    if (name.back() == '/') {
      if (auto r = fs.MkdirAll(*target, kDirEntryMode); !r) {
        return Fail(Errorf("failed to create directory at %s: %w", *target, r.error()));
      }
      continue;
    }

    std::unique_ptr<zip_file_t, EntryCloser> zf(zip_fopen_index(za.get(), index, 0));
    if (!zf) return Fail(Errorf("failed to open zip entry %q: %s", name, zip_strerror(za.get())));
    zip_file_t* file = zf.get();
    auto reader = [file, &name](char* buf, std::size_t n) -> Result<std::size_t> {
      zip_int64_t got = zip_fread(file, buf, n);
      if (got < 0) return Fail(Errorf("failed to read zip entry %q: %s", name, zip_file_strerror(file)));
      return static_cast<std::size_t>(got);
    };
    if (auto r = WriteFile(*target, entryMode(za.get(), index), reader); !r) return r;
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
