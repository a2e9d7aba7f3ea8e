/*
 * Writes a file by filling a uniquely named temporary file in the same directory and renaming it
 * over the destination, so readers see either the old or the complete new contents.
 * AtomicFile::Create picks and opens the temporary file, Write appends to it, and Commit
 * optionally syncs, then closes and renames. Any failure, or destruction before Commit, removes
 * the temporary file. WriteFileAtomic chains the three for one buffer, and IsTempFileName
 * recognises the names TempFileNameBeside produces.
 */
#include "base/atomic_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <random>

#include "base/format.h"

namespace tessary {

namespace {

// Where a write to `path` lands: through a symbolic link to the file it names, as opening the
// path would, so that replacing the file does not replace the link.
std::string writeTarget(const std::string& path) {
  struct stat st {};
  // Falls back to the path itself when it is not a link or cannot be resolved; realpath follows
  // every link in a chain, so the result is the final file.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return path;
  return resolved;
}

}  // namespace

bool IsTempFileName(std::string_view name) {
  constexpr std::string_view kMark = ".tmp-";
  constexpr std::size_t kDigits = 12;
  // Needs a leading dot, at least one stem character, ".tmp-" and 12 lowercase hex digits:
  // ".a.tmp-0123456789ab" is 1+1+5+12 = 19 characters, the shortest accepted.
  if (name.size() < 2 + kMark.size() + kDigits || name.front() != '.') return false;
  std::string_view digits = name.substr(name.size() - kDigits);
  auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  if (!std::all_of(digits.begin(), digits.end(), hex)) return false;
  return name.substr(name.size() - kDigits - kMark.size(), kMark.size()) == kMark;
}

std::string TempFileNameBeside(const std::string& target) {
  // The random part keeps concurrent writers of the same file apart; the stem is shortened so
  // that the name stays within the file system's limit.
  constexpr std::size_t kMaxStem = 200;
  // Each thread gets its own seeded engine, so concurrent callers need no lock.
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string_view t = target;
  while (t.size() > 1 && t.back() == '/') t.remove_suffix(1);
  // Trailing slashes were stripped above, though a lone "/" is kept; then "a/b" gives dir "a",
  // "/b" gives dir "/", and "b" gives no dir, so the bare name is returned.
  const auto slash = t.rfind('/');
  const std::string_view dir = slash == std::string_view::npos ? "" : slash == 0 ? "/" : t.substr(0, slash);
  const std::string_view base = slash == std::string_view::npos ? t : t.substr(slash + 1);
  // The mask keeps 48 bits, which %012x prints as exactly 12 hex digits, the suffix IsTempFileName
  // checks for.
  std::string name = Sprintf(".%s.tmp-%012x", base.substr(0, kMaxStem), rng() & 0xffffffffffffULL);
  if (dir.empty()) return name;
  return dir == "/" ? "/" + name : std::string(dir) + "/" + name;
}

Result<AtomicFile> AtomicFile::Create(const std::string& path, const WriteOptions& options) {
  std::string target = writeTarget(path);
  struct stat st {};
  const bool exists = ::stat(target.c_str(), &st) == 0;
  // A directory is refused with EISDIR before anything is created.
  if (exists && S_ISDIR(st.st_mode)) return Fail(ErrnoError("open", path, EISDIR));
  constexpr int kAttempts = 8;
  // O_EXCL never reuses an existing file; on EEXIST a new random name is tried, up to 8 times, and
  // then Create fails with EEXIST.
  for (int i = 0; i < kAttempts; ++i) {
    std::string temp = TempFileNameBeside(target);
    UniqueFd fd(
        ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(options.mode)));
    if (!fd.Valid()) {
      if (errno == EEXIST) continue;
      return Fail(ErrnoError("open", path, errno));
    }
    // Held until the file is renamed or removed: a stale-file sweep leaves a locked one alone.
    (void)::flock(fd.Get(), LOCK_EX | LOCK_NB);
    AtomicFile f(path, std::move(target), std::move(temp), std::move(fd), options.durability);
    const bool exactly = options.permissions == Permissions::kExactly;
    // With kExactly the requested mode is forced, overriding the umask applied at open; otherwise
    // an existing regular file's permission bits are copied so the replacement keeps them, and a
    // new file keeps the mode less the umask.
    if ((exactly || (exists && S_ISREG(st.st_mode))) &&
        ::fchmod(f.fd_.Get(), exactly ? static_cast<mode_t>(options.mode) : st.st_mode & 07777) != 0) {
      return Fail(f.fail("chmod", errno));
    }
    return f;
  }
  return Fail(ErrnoError("open", path, EEXIST));
}

AtomicFile::AtomicFile(std::string path, std::string target, std::string temp, UniqueFd fd,
                       Durability durability)
    : path_(std::move(path)),
      target_(std::move(target)),
      temp_(std::move(temp)),
      fd_(std::move(fd)),
      durability_(durability) {}

AtomicFile::AtomicFile(AtomicFile&& o) noexcept
    : path_(std::move(o.path_)),
      target_(std::move(o.target_)),
      temp_(std::move(o.temp_)),
      fd_(std::move(o.fd_)),
      durability_(o.durability_),
      done_(std::exchange(o.done_, true)) {}

AtomicFile::~AtomicFile() {
  // The descriptor is closed before the unlink, which also releases the lock.
  fd_.Reset();
  if (!done_) ::unlink(temp_.c_str());
}

// Closes and removes the temporary file and marks the object done, so later calls report EBADF and
// the destructor does nothing more.
Error AtomicFile::fail(std::string_view op, int err) {
  fd_.Reset();
  ::unlink(temp_.c_str());
  done_ = true;
  return ErrnoError(op, path_, err);
}

Result<void> AtomicFile::Write(std::string_view data) {
  if (done_) return Fail(ErrnoError("write", path_, EBADF));
  std::size_t off = 0;
  // Loops over short writes and retries on EINTR until every byte is written.
  while (off < data.size()) {
    const ssize_t n = ::write(fd_.Get(), data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(fail("write", errno));
    }
    off += static_cast<std::size_t>(n);
  }
  return {};
}

Result<void> AtomicFile::Commit() {
  if (done_) return Fail(ErrnoError("write", path_, EBADF));
  // With kSync the data reaches disk before the new name becomes visible; close errors are checked
  // before the rename, so a failed write never replaces the target.
  if (durability_ == Durability::kSync && ::fsync(fd_.Get()) != 0) return Fail(fail("sync", errno));
  if (!fd_.Close()) return Fail(fail("close", errno));
  if (::rename(temp_.c_str(), target_.c_str()) != 0) return Fail(fail("rename", errno));
  done_ = true;
  return {};
}

Result<void> WriteFileAtomic(const std::string& path, std::string_view data, const WriteOptions& options) {
  auto file = AtomicFile::Create(path, options);
  if (!file) return Fail(file.error());
  if (auto w = file->Write(data); !w) return w;
  return file->Commit();
}

}  // namespace tessary
