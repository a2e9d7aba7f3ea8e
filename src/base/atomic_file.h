#pragma once
// Writing a file so that readers see the old content or the new one, never a part: the bytes go
// to a hidden temporary file beside the target, which is renamed over the target once complete.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/posix.h"

namespace tessary {

// Whether `name` is one of the hidden files that a write puts beside its target before renaming
// it over the target (".<name>.tmp-" and twelve hexadecimal digits). Such a file left behind by
// a killed run is never content of the app.
bool IsTempFileName(std::string_view name);
// A fresh temporary name of that form beside `target`.
std::string TempFileNameBeside(const std::string& target);

// Whether Commit waits for the bytes to reach the disk. The rename alone already keeps a killed
// run from leaving half a file; syncing also survives a power loss, at a cost that only a few
// small files (the profile) can bear, not the thousands a pull writes.
enum class Durability { kRename, kSync };

// The permission bits of the written file. Like open(O_CREAT), kCreateOrKeep gives a new file the
// mode less the file-creation mask and leaves an existing one its bits; kExactly sets the mode
// whatever was there, for a file of secrets that must stay its owner's.
enum class Permissions { kCreateOrKeep, kExactly };

struct WriteOptions {
  std::uint32_t mode = 0666;
  Permissions permissions = Permissions::kCreateOrKeep;
  Durability durability = Durability::kRename;
};

// A file being written beside its target. Commit renames it over the target; until then the
// target keeps its old content, and one that is dropped removes what it wrote. A symbolic link is
// written through, not replaced. The temporary file is locked
// while it is written: a run that finds one unlocked knows that its writer is gone.
// Failures read "<op> <path>: <reason>" with the path the caller named.
class AtomicFile {
 public:
  static Result<AtomicFile> Create(const std::string& path, const WriteOptions& options);
  AtomicFile(AtomicFile&& o) noexcept;
  AtomicFile& operator=(AtomicFile&&) = delete;
  ~AtomicFile();

  Result<void> Write(std::string_view data);
  Result<void> Commit();

 private:
  AtomicFile(std::string path, std::string target, std::string temp, UniqueFd fd, Durability durability);
  Error fail(std::string_view op, int err);

  std::string path_;    // as the caller named it
  std::string target_;  // what the rename replaces: path_ with a link resolved
  std::string temp_;
  UniqueFd fd_;
  Durability durability_;
  bool done_ = false;  // renamed, or removed after a failure
};

// Replaces `path` with `data` through an AtomicFile.
Result<void> WriteFileAtomic(const std::string& path, std::string_view data, const WriteOptions& options);

}  // namespace tessary
