/*
 * Provides lexical path helpers and three file systems behind one interface. One works over the
 * operating system. One wraps another and refuses reads that reach outside an app directory
 * through symbolic links. One is an in-memory tree that can be told to fail chosen paths. The
 * shared base gives DirExists and a depth-first Walk that visits the root first, then each
 * directory's entries in the order ReadDir returns them. Missing paths carry a NotFound payload,
 * which callers test with IsNotFound to tell absent from unreadable.
 */
#include "appconfig/filesystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/atomic_file.h"
#include "base/format.h"
#include "base/posix.h"

namespace tessary::appconfig {

bool IsNotFound(const Error& err) { return err.Is<NotFound>(); }

// Works on the text alone, with no disk access: empty and "." parts are dropped and ".." removes
// the part before it. A relative path keeps leading ".." parts ("a/../../b" becomes "../b"), while
// a rooted one drops them ("/../x" becomes "/x"). An empty result is ".".
std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  if (rooted) out = "/";
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  if (out.empty()) return ".";
  return out;
}

// An empty side yields the other side cleaned. Otherwise the two are joined with one slash and
// cleaned, so a rooted b still lands under a ("x" and "/y" give "x/y").
std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return CleanPath(b);
  if (b.empty()) return CleanPath(a);
  std::string s(a);
  s += '/';
  s += b;
  return CleanPath(s);
}

// "a" gives ".", "/a" gives "/", and "a/b/" gives "a".
std::string DirName(std::string_view path) {
  std::string clean = CleanPath(path);
  auto pos = clean.rfind('/');
  if (pos == std::string::npos) return ".";
  if (pos == 0) return "/";
  return clean.substr(0, pos);
}

// The last element of the cleaned path: "/a/b/" gives "b", "/" stays "/", and "" gives ".".
std::string BaseName(std::string_view path) {
  std::string clean = CleanPath(path);
  if (clean == "/") return "/";
  auto pos = clean.rfind('/');
  if (pos == std::string::npos) return clean;
  return clean.substr(pos + 1);
}

std::string DescribeFileType(std::uint32_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISREG(mode)) return "a regular file";
  return "a special file";
}

// Uses Lstat, so a symbolic link to a directory does not count.
bool FileSystem::DirExists(const std::string& path) {
  auto type = Lstat(path);
  return type && *type == EntryType::kDirectory;
}

// fn sees the root, with an empty relative path, before anything else. Children get paths relative
// to the root, joined with "/". There is no descent when the root is not a directory or fn returns
// kSkipDir, and any error from fn or the file system ends the walk.
Result<void> FileSystem::Walk(const std::string& root, const WalkFunc& fn) {
  auto type = Lstat(root);
  if (!type) return Fail(type.error());
  DirEntry self{BaseName(root), *type};
  auto action = fn(root, "", self);
  if (!action) return Fail(action.error());
  if (*type != EntryType::kDirectory || *action == WalkAction::kSkipDir) return {};
  auto r = walkDir(root, "", fn);
  if (!r) return Fail(r.error());
  return {};
}

// Symbolic links are reported but never followed, since their entries are not directories. The
// returned action is always kContinue; the result only carries errors upward.
Result<WalkAction> FileSystem::walkDir(const std::string& path, const std::string& rel, const WalkFunc& fn) {
  auto entries = ReadDir(path);
  if (!entries) return Fail(entries.error());
  for (const DirEntry& e : *entries) {
    std::string child = path + "/" + e.name;
    std::string childRel = rel.empty() ? e.name : rel + "/" + e.name;
    auto action = fn(child, childRel, e);
    if (!action) return Fail(action.error());
    if (e.IsDir() && *action != WalkAction::kSkipDir) {
      auto r = walkDir(child, childRel, fn);
      if (!r) return Fail(r.error());
    }
  }
  return WalkAction::kContinue;
}

// ---- operating system ----

namespace {

// A missing file carries NotFound, which the layouts look for to tell "absent" from "unreadable".
Error osError(std::string_view op, const std::string& path, int err) {
  Error e = ErrnoError(op, path, err);
  if (err == ENOENT) return Error(e.Message(), NotFound{path});
  return e;
}

// Named pipes, devices and sockets all map to kOther.
EntryType typeOfMode(mode_t m) {
  if (S_ISDIR(m)) return EntryType::kDirectory;
  if (S_ISREG(m)) return EntryType::kFile;
  if (S_ISLNK(m)) return EntryType::kSymlink;
  return EntryType::kOther;
}

}  // namespace

// stat follows links, so an existing link to a directory is accepted. Parents are made first by
// recursion, which stops at "." or "/", each with the same mode.
Result<void> OSFileSystem::MkdirAll(const std::string& path, std::uint32_t mode) {
  std::string clean = CleanPath(path);
  struct stat st {};
  if (::stat(clean.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(Error(Sprintf("mkdir %s: not a directory", clean)));
  }
  std::string parent = DirName(clean);
  if (parent != clean && parent != "." && parent != "/") {
    auto r = MkdirAll(parent, mode);
    if (!r) return r;
  }
  if (::mkdir(clean.c_str(), static_cast<mode_t>(mode)) != 0) {
    int err = errno;
    // Another writer may have created it in the meantime.
    if (err == EEXIST && ::stat(clean.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return Fail(osError("mkdir", clean, err));
  }
  return {};
}

Result<std::string> OSFileSystem::ReadFile(const std::string& path) {
  // A canceled context fails before the disk is touched.
  if (auto canceled = ctx_.Err()) return Fail(*canceled);
  // The type is looked at before opening: opening a FIFO waits for a writer (for ever, and deaf
  // to Ctrl-C), and a device may stream without end or act on being opened.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Fail(osError("open", path, errno));
  // A directory gets read-error wording; any other kind is named through DescribeFileType.
  auto notRegular = [&](mode_t mode) {
    if (S_ISDIR(mode)) return Error(Sprintf("read %s: is a directory", path));
    return Error(Sprintf("%s is %s, not a regular file", path, DescribeFileType(mode)));
  };
  if (!S_ISREG(st.st_mode)) return Fail(notRegular(st.st_mode));
  // O_NONBLOCK keeps a FIFO swapped in since the look above from blocking the open.
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  const int fd = file.Get();
  if (fd < 0) return Fail(osError("open", path, errno));
  // The type is checked again on what was actually opened, since the path may have changed since
  // the stat.
  if (::fstat(fd, &st) != 0) return Fail(osError("read", path, errno));
  if (!S_ISREG(st.st_mode)) return Fail(notRegular(st.st_mode));
  // What the file held when it was opened, and no more: a file that grows while it is read
  // (a log, say) cannot make the read go on without end.
  const auto size = static_cast<std::size_t>(std::max<off_t>(st.st_size, 0));
  std::string data(size, '\0');
  constexpr std::size_t kChunk = 1 << 20;  // read between two looks at the context
  std::size_t got = 0;
  while (got < size) {
    if (auto canceled = ctx_.Err()) return Fail(*canceled);
    // Each read asks for at most one chunk so cancellation is seen between chunks; EINTR retries.
    ssize_t n = ::read(fd, data.data() + got, std::min(kChunk, size - got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(osError("read", path, errno));
    }
    if (n == 0) break;  // it shrank
    got += static_cast<std::size_t>(n);
  }
  // Trims the buffer when the file shrank after fstat, so no trailing zero bytes are returned.
  data.resize(got);
  return data;
}

// Written beside the target and renamed over it, so that a crash or a failed write leaves the old
// file as it was; no fsync, which a pull of thousands of files could not afford.
Result<void> OSFileSystem::WriteFile(const std::string& path, std::string_view data, std::uint32_t mode) {
  // ENOENT from the atomic write is rewrapped with NotFound, so callers see it the same way as a
  // missing read.
  auto written = WriteFileAtomic(path, data, {.mode = mode});
  if (!written) {
    const Errno* err = written.error().As<Errno>();
    if (err != nullptr && err->value == ENOENT) return Fail(Error(written.error().Message(), NotFound{path}));
  }
  return written;
}

// Leaves out "." and "..", sorts by the byte order of names, and types each entry from d_type.
// When d_type gives no kind it falls back to lstat; if that lstat fails the entry stays kOther.
Result<std::vector<DirEntry>> OSFileSystem::ReadDir(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return Fail(osError("open", path, errno));
  std::vector<DirEntry> out;
  // errno is cleared before each readdir so a null return can be read: at the end it stays 0, and
  // on an error it is set.
  errno = 0;
  while (dirent* d = ::readdir(dir)) {
    std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    DirEntry e{std::move(name), EntryType::kOther};
    switch (d->d_type) {
      case DT_DIR:
        e.type = EntryType::kDirectory;
        break;
      case DT_REG:
        e.type = EntryType::kFile;
        break;
      case DT_LNK:
        e.type = EntryType::kSymlink;
        break;
      default: {
        struct stat st {};
        std::string full = path + "/" + e.name;
        if (::lstat(full.c_str(), &st) == 0) e.type = typeOfMode(st.st_mode);
      }
    }
    out.push_back(std::move(e));
    errno = 0;
  }
  // Saved before closedir, which may change errno.
  int err = errno;
  ::closedir(dir);
  if (err != 0) return Fail(osError("readdir", path, err));
  std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

Result<EntryType> OSFileSystem::Lstat(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Fail(osError("lstat", path, errno));
  return typeOfMode(st.st_mode);
}

Result<std::string> OSFileSystem::RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  // realpath resolves every link and needs the target to exist, so a missing path or a dangling
  // link fails here.
  if (::realpath(path.c_str(), resolved) == nullptr) return Fail(osError("realpath", path, errno));
  return std::string(resolved);
}

// Works on the text alone: a relative path is joined to the working directory and cleaned, without
// resolving links.
Result<std::string> OSFileSystem::Abs(const std::string& path) {
  if (!path.empty() && path.front() == '/') return CleanPath(path);
  char buf[4096];
  if (::getcwd(buf, sizeof buf) == nullptr) return Fail(osError("getwd", ".", errno));
  return JoinPath(buf, path);
}

// ---- confined to an app ----

namespace {
// Compares whole elements: "/app/x" and "/app" are within "/app", but "/apple" is not; every path
// is within "/".
bool within(const std::string& path, const std::string& root) {
  if (root == "/") return true;
  return path.size() >= root.size() && path.compare(0, root.size(), root) == 0 &&
         (path.size() == root.size() || path[root.size()] == '/');
}
}  // namespace

// The real root is resolved once, on the first call that finds it; while the app directory is
// missing, checks pass and are retried next time. A path whose real location is inside the real
// root passes, as does one that cannot be resolved, leaving the error to the inner read.
Result<void> ConfinedFileSystem::check(const std::string& path) {
  if (realRoot_.empty()) {
    auto real = inner_.RealPath(root_);
    if (!real) return {};  // no app there: whatever is read fails by itself
    realRoot_ = *real;
  }
  auto real = inner_.RealPath(path);
  if (!real) return {};  // nothing there, or a dangling link: the read reports it
  if (within(*real, realRoot_)) return {};
  // Name the link that leads out: the first element below the root that is one.
  std::string root = CleanPath(root_), link = CleanPath(path), target = *real;
  // The search runs only when the path lies under the root as written. Prefixes are tried from the
  // shortest: for root "/r" and path "/r/a/b", first "/r/a" then "/r/a/b", and the first link
  // among them that resolves outside is named. If none qualifies, the full path and its real
  // target are reported.
  if (within(link, root)) {
    for (std::size_t i = root.size() + 1; i <= link.size(); ++i) {
      if (i != link.size() && link[i] != '/') continue;
      std::string prefix = link.substr(0, i);
      auto type = inner_.Lstat(prefix);
      if (!type || *type != EntryType::kSymlink) continue;
      auto leads = inner_.RealPath(prefix);
      if (leads && !within(*leads, realRoot_)) {
        link = std::move(prefix);
        target = *leads;
        break;
      }
    }
  }
  return Fail(Error(Sprintf("%s is a symbolic link to %s, outside the app directory %s", link, target, root),
                    OutsideApp{link, target}));
}

Result<std::string> ConfinedFileSystem::ReadFile(const std::string& path) {
  // The inner file system only sees paths that passed the check.
  if (auto r = check(path); !r) return Fail(r.error());
  return inner_.ReadFile(path);
}

Result<std::vector<DirEntry>> ConfinedFileSystem::ReadDir(const std::string& path) {
  if (auto r = check(path); !r) return Fail(r.error());
  return inner_.ReadDir(path);
}

// ---- memory ----

struct MemoryFileSystem::Node {
  // Says which of data and children is used; mode is the one given when the node was made.
  bool dir = false;
  std::uint32_t mode = 0;
  std::string data;
  std::map<std::string, std::unique_ptr<Node>> children;
};

MemoryFileSystem::MemoryFileSystem() : root_(std::make_unique<Node>()) {
  root_->dir = true;
  root_->mode = kDirMode;
}
MemoryFileSystem::~MemoryFileSystem() = default;

namespace {
// Empty parts are skipped, so "/a/b" gives a and b, and "/" gives nothing.
std::vector<std::string> splitPath(const std::string& clean) {
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i < clean.size()) {
    std::size_t j = clean.find('/', i);
    if (j == std::string::npos) j = clean.size();
    if (j > i) parts.emplace_back(clean.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

// Every path is taken as rooted: "a/../.." becomes "/" and "x" becomes "/x", so relative and
// absolute names reach the same node.
std::string memAbs(const std::string& path) { return CleanPath("/" + path); }
}  // namespace

// Takes no lock, so each caller must hold mu_. An injected failure applies only to the exact path
// asked for, not to paths below it. A file met partway gives a not-a-directory error, and a
// missing element gives NotFound.
Result<MemoryFileSystem::Node*> MemoryFileSystem::find(const std::string& path) {
  std::string clean = memAbs(path);
  if (auto it = failures_.find(clean); it != failures_.end()) return Fail(it->second);
  Node* n = root_.get();
  for (const std::string& part : splitPath(clean)) {
    if (!n->dir) return Fail(Error(Sprintf("open %s: not a directory", clean)));
    auto it = n->children.find(part);
    if (it == n->children.end()) {
      return Fail(Error(Sprintf("open %s: no such file or directory", clean), NotFound{clean}));
    }
    n = it->second.get();
  }
  return n;
}

// Missing directories are created with mode and existing ones keep theirs; a file on the way
// fails. Only the failure set for the full path is consulted, not those of its parents.
Result<void> MemoryFileSystem::MkdirAll(const std::string& path, std::uint32_t mode) {
  std::lock_guard lock(mu_);
  std::string clean = memAbs(path);
  if (auto it = failures_.find(clean); it != failures_.end()) return Fail(it->second);
  Node* n = root_.get();
  for (const std::string& part : splitPath(clean)) {
    auto& child = n->children[part];
    if (!child) {
      child = std::make_unique<Node>();
      child->dir = true;
      child->mode = mode;
    } else if (!child->dir) {
      return Fail(Error(Sprintf("mkdir %s: not a directory", clean)));
    }
    n = child.get();
  }
  return {};
}

Result<std::string> MemoryFileSystem::ReadFile(const std::string& path) {
  std::lock_guard lock(mu_);
  auto n = find(path);
  if (!n) return Fail(n.error());
  if ((*n)->dir) return Fail(Error(Sprintf("read %s: is a directory", memAbs(path))));
  return (*n)->data;
}

Result<void> MemoryFileSystem::WriteFile(const std::string& path, std::string_view data, std::uint32_t mode) {
  std::lock_guard lock(mu_);
  std::string clean = memAbs(path);
  if (auto it = failures_.find(clean); it != failures_.end()) return Fail(it->second);
  // The parent must already exist; it is not created. A failure set for the parent path is
  // returned through find.
  auto parent = find(DirName(clean));
  if (!parent) return Fail(parent.error());
  if (!(*parent)->dir) return Fail(Error(Sprintf("open %s: not a directory", clean)));
  auto& child = (*parent)->children[BaseName(clean)];
  if (child && child->dir) return Fail(Error(Sprintf("open %s: is a directory", clean)));
  if (!child) {
    child = std::make_unique<Node>();
    child->mode = mode;  // like open(2), an existing file keeps its mode
  }
  child->data.assign(data);
  return {};
}

// Entries come out in the byte order of names, as std::map keeps them, matching the sorted listing
// of the operating system's ReadDir.
Result<std::vector<DirEntry>> MemoryFileSystem::ReadDir(const std::string& path) {
  std::lock_guard lock(mu_);
  auto n = find(path);
  if (!n) return Fail(n.error());
  if (!(*n)->dir) return Fail(Error(Sprintf("readdir %s: not a directory", memAbs(path))));
  std::vector<DirEntry> out;
  out.reserve((*n)->children.size());
  for (const auto& [name, child] : (*n)->children) {
    out.push_back({name, child->dir ? EntryType::kDirectory : EntryType::kFile});
  }
  return out;
}

Result<EntryType> MemoryFileSystem::Lstat(const std::string& path) {
  std::lock_guard lock(mu_);
  auto n = find(path);
  if (!n) return Fail(n.error());
  // The tree has no links, so each node is a directory or a file.
  return (*n)->dir ? EntryType::kDirectory : EntryType::kFile;
}

Result<std::string> MemoryFileSystem::Abs(const std::string& path) { return memAbs(path); }

Result<std::uint32_t> MemoryFileSystem::Mode(const std::string& path) {
  std::lock_guard lock(mu_);
  auto n = find(path);
  if (!n) return Fail(n.error());
  return (*n)->mode;
}

// Every file, keyed by rooted path such as "/a/b.txt". Directories show only through the files
// under them, so empty ones are left out.
std::map<std::string, std::string> MemoryFileSystem::Files() {
  std::lock_guard lock(mu_);
  std::map<std::string, std::string> out;
  std::function<void(const Node&, const std::string&)> visit = [&](const Node& n, const std::string& p) {
    for (const auto& [name, child] : n.children) {
      std::string cp = p == "/" ? "/" + name : p + "/" + name;
      if (child->dir) {
        visit(*child, cp);
      } else {
        out.emplace(cp, child->data);
      }
    }
  };
  visit(*root_, "/");
  return out;
}

// Keyed by the cleaned rooted path, so "a" and "/a/" name the same entry. A later call for the
// same path replaces the error.
void MemoryFileSystem::FailOn(const std::string& path, Error err) {
  std::lock_guard lock(mu_);
  failures_.insert_or_assign(memAbs(path), std::move(err));
}

}  // namespace tessary::appconfig
