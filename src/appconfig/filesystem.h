#pragma once
// The file system under an app's configuration tree. Readers and writers of the tree take a
// FileSystem so that the command-line program works on the real disk while tests use memory.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/atomic_file.h"
#include "base/context.h"
#include "base/error.h"

namespace tessary::appconfig {

// Payload of errors that mean "no such file or directory". Many readers treat a missing file as
// an empty result, so this kind must survive wrapping (find it with Error::Is<NotFound>()).
struct NotFound {
  std::string path;
};
bool IsNotFound(const Error& err);

// Payload of the error for a path of an app's tree that leads outside the app through a symbolic
// link (find it with Error::Is<OutsideApp>()).
struct OutsideApp {
  std::string path;    // the link
  std::string target;  // where it really leads
};

inline constexpr std::uint32_t kFileMode = 0644;
inline constexpr std::uint32_t kDirMode = 0755;

enum class EntryType { kFile, kDirectory, kSymlink, kOther };

struct DirEntry {
  std::string name;
  EntryType type = EntryType::kFile;
  bool IsDir() const { return type == EntryType::kDirectory; }
};

enum class WalkAction { kContinue, kSkipDir };

// Called for every entry of a walk with its path (the root joined with the relative path) and the
// path relative to the root ("" for the root itself, "/"-separated below it).
using WalkFunc =
    std::function<Result<WalkAction>(const std::string& path, const std::string& rel, const DirEntry& entry)>;

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Creates `path` and every missing parent with `mode`. An existing directory is no error.
  virtual Result<void> MkdirAll(const std::string& path, std::uint32_t mode) = 0;
  // The whole content of a file; a missing file gives a NotFound error.
  virtual Result<std::string> ReadFile(const std::string& path) = 0;
  // Creates or truncates the file. The parent directory must exist.
  virtual Result<void> WriteFile(const std::string& path, std::string_view data, std::uint32_t mode) = 0;
  // Entries sorted by name in byte order; "." and ".." are not listed.
  virtual Result<std::vector<DirEntry>> ReadDir(const std::string& path) = 0;
  // The type of the entry at `path`, symbolic links not followed; NotFound when absent.
  virtual Result<EntryType> Lstat(const std::string& path) = 0;
  // `path` made absolute and cleaned.
  virtual Result<std::string> Abs(const std::string& path) = 0;
  // `path` made absolute with every symbolic link resolved; NotFound when it leads nowhere. A
  // file system without links gives Abs(path).
  virtual Result<std::string> RealPath(const std::string& path) { return Abs(path); }

  bool DirExists(const std::string& path);
  // Walks the tree in lexical order: a directory is reported before its contents, each
  // directory's entries sorted by name, symbolic links reported but not followed. A missing
  // root gives a NotFound error; an error from `fn` ends the walk with that error.
  Result<void> Walk(const std::string& root, const WalkFunc& fn);

 private:
  Result<WalkAction> walkDir(const std::string& path, const std::string& rel, const WalkFunc& fn);
};

// The operating system's file system. ReadFile takes only regular files (a FIFO, device or
// socket is refused by name before it is opened, so that it can neither block nor stream without
// end), reads no more than the size the file had when opened, and gives up with the context's
// error once `ctx` ends.
class OSFileSystem final : public FileSystem {
 public:
  OSFileSystem() : ctx_(Context::Background()) {}
  explicit OSFileSystem(Context ctx) : ctx_(std::move(ctx)) {}

  Result<void> MkdirAll(const std::string& path, std::uint32_t mode) override;
  Result<std::string> ReadFile(const std::string& path) override;
  Result<void> WriteFile(const std::string& path, std::string_view data, std::uint32_t mode) override;
  Result<std::vector<DirEntry>> ReadDir(const std::string& path) override;
  Result<EntryType> Lstat(const std::string& path) override;
  Result<std::string> Abs(const std::string& path) override;
  Result<std::string> RealPath(const std::string& path) override;

 private:
  Context ctx_;
};

// Another file system seen through an app's root directory: reading a file or listing a
// directory whose real location (symbolic links resolved) is not the root or below it fails with
// an OutsideApp error that names the link and where it leads, so that a link in the tree cannot
// make the tool read (and upload) files from elsewhere. Links that stay inside the app are
// followed. Everything else is passed through.
class ConfinedFileSystem final : public FileSystem {
 public:
  // `root` need not exist yet; its real location is looked up when first needed.
  ConfinedFileSystem(FileSystem& inner, std::string root) : inner_(inner), root_(std::move(root)) {}

  Result<void> MkdirAll(const std::string& path, std::uint32_t mode) override {
    return inner_.MkdirAll(path, mode);
  }
  Result<std::string> ReadFile(const std::string& path) override;
  Result<void> WriteFile(const std::string& path, std::string_view data, std::uint32_t mode) override {
    return inner_.WriteFile(path, data, mode);
  }
  Result<std::vector<DirEntry>> ReadDir(const std::string& path) override;
  Result<EntryType> Lstat(const std::string& path) override { return inner_.Lstat(path); }
  Result<std::string> Abs(const std::string& path) override { return inner_.Abs(path); }
  Result<std::string> RealPath(const std::string& path) override { return inner_.RealPath(path); }

 private:
  Result<void> check(const std::string& path);
  FileSystem& inner_;
  std::string root_;
  std::string realRoot_;  // "" until looked up
};

// The temporary files of the writes beside their targets (base/atomic_file.h).
using ::tessary::IsTempFileName;
using ::tessary::TempFileNameBeside;

// What kind of file the st_mode `mode` stands for, as a message says it: "a named pipe",
// "a character device", "a directory", ...
std::string DescribeFileType(std::uint32_t mode);

// A file system held in memory, rooted at "/". Relative paths count from "/". It records the
// mode each file and directory was created with so that tests can check them.
class MemoryFileSystem final : public FileSystem {
 public:
  MemoryFileSystem();
  ~MemoryFileSystem() override;

  Result<void> MkdirAll(const std::string& path, std::uint32_t mode) override;
  Result<std::string> ReadFile(const std::string& path) override;
  Result<void> WriteFile(const std::string& path, std::string_view data, std::uint32_t mode) override;
  Result<std::vector<DirEntry>> ReadDir(const std::string& path) override;
  Result<EntryType> Lstat(const std::string& path) override;
  Result<std::string> Abs(const std::string& path) override;

  // The mode a file or directory was created with; NotFound when absent.
  Result<std::uint32_t> Mode(const std::string& path);
  // Every file as absolute path -> content, in path order.
  std::map<std::string, std::string> Files();
  // Makes the next operations on `path` fail with `err` (for failure tests).
  void FailOn(const std::string& path, Error err);

  struct Node;

 private:
  Result<Node*> find(const std::string& path);
  std::unique_ptr<Node> root_;
  std::map<std::string, Error> failures_;
  std::mutex mu_;
};

// Joins path elements with "/" and cleans the result lexically.
std::string JoinPath(std::string_view a, std::string_view b);
template <class... Rest>
std::string JoinPath(std::string_view a, std::string_view b, const Rest&... rest) {
  return JoinPath(JoinPath(a, b), rest...);
}
// Lexical clean: collapses "//", removes "." elements and resolves ".." where possible.
std::string CleanPath(std::string_view path);
// The parent directory ("/" for "/a", "." for "a").
std::string DirName(std::string_view path);
// The last element of the path.
std::string BaseName(std::string_view path);

}  // namespace tessary::appconfig
