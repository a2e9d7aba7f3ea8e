#pragma once
// How records become files of an app's tree and come back: one record per JSON file, a list of
// records as a directory of JSON files, the functions directory and the tree's metadata.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "appconfig/codec.h"
#include "appconfig/filesystem.h"
#include "appconfig/models.h"
#include "base/error.h"
#include "base/format.h"

namespace tessary::appconfig {

// Layout versions of an app's tree. The two older ones are only recognised to be refused.
inline constexpr int kConfigVersion20180301 = 20180301;
inline constexpr int kConfigVersion20200603 = 20200603;
inline constexpr int kConfigVersion20210101 = 20210101;
inline constexpr int kConfigVersion20230101 = 20230101;

// Root files that mark an app's root directory, per version.
inline constexpr std::string_view kFileRootConfig = "root_config.json";    // 20230101
inline constexpr std::string_view kFileTavinConfig = "tavin_config.json";  // 20210101
inline constexpr std::string_view kFileConfig = "config.json";             // 20200603
inline constexpr std::string_view kFileYarrel = "yarrel.json";             // 20180301

// The metadata of a local app, kept in .kiv/meta.json under the root.
struct Meta {
  int ConfigVersion = 0;
  std::string AppID;
  std::string GroupID;
  std::string ClientAppID;
  std::int64_t LastPulled = 0;  // Unix seconds of the pull that wrote the tree; 0 when unknown
  std::string RootDir;          // absolute root of the tree, in memory only

  int AppConfigVersion() const { return ConfigVersion; }
  const std::string& AppIDString() const { return AppID; }
  const std::string& GroupIDString() const { return GroupID; }
  friend bool operator==(const Meta&, const Meta&) = default;
};
void Encode(JsonWriter& w, const Meta& m);
Result<void> Decode(const JsonNode& n, Meta& m);
inline bool IsEmpty(const Meta&) { return false; }

inline constexpr std::string_view kMetaDir = ".kiv";
inline constexpr std::string_view kMetaFile = "meta.json";

// Payloads of the tree's own errors, for Error::Is<...>().
struct ErrEmptyRoot {
  static Error New();  // "must have a non-empty root directory"
};
struct ErrNoRootConfigFileFound {
  static Error New();  // "could not find root config file"
};

// Writes the bytes of a file of the tree (mode 0644) after creating its directory (0755).
Result<void> WriteTreeFile(FileSystem& fs, const std::string& dir, std::string_view name,
                           std::string_view data, std::uint32_t mode = kFileMode);

// `name` (taken from the app's data) joined below `dir`. A name that would lead out of `dir`
// ("..", an absolute path) is refused, so that configuration from elsewhere cannot make the
// writers touch files outside the app's tree.
Result<std::string> JoinInside(const std::string& dir, std::string_view name);

// Wraps a parse or decode failure of the file at `path` so that its message names the file.
Error FileDecodeError(const std::string& path, const Error& cause);

// Writes `data` as the file `filename` in `dir`, in the file form, creating `dir` first.
template <class T>
Result<void> MarshalJSONToFile(FileSystem& fs, const std::string& dir, std::string_view filename,
                               const T& data) {
  auto text = MarshalIndent(data);
  if (!text) return Fail(text.error());
  return WriteTreeFile(fs, dir, filename, *text);
}
// No value at all has no file form.
Result<void> MarshalJSONToFile(FileSystem& fs, const std::string& dir, std::string_view filename,
                               std::nullptr_t);

// Reads the file at `path` into `out`. A missing file gives the file system's NotFound error
// unchanged; a file that is not valid JSON or does not fit `out` gives an error naming it.
template <class T>
Result<void> UnmarshalJSONFromFile(FileSystem& fs, const std::string& path, T& out) {
  auto text = fs.ReadFile(path);
  if (!text) return Fail(text.error());
  auto node = ParseJson(*text);
  if (!node) return Fail(FileDecodeError(path, node.error()));
  if (auto r = Decode(*node, out); !r) return Fail(FileDecodeError(path, r.error()));
  return {};
}

// Writes each element of `data` as its own file in `dir`, named by `nameFile`. Files already in
// `dir` are left alone; files written before a failure stay.
template <class T>
Result<void> MarshalJSONToDirectory(FileSystem& fs, const std::string& dir, const std::vector<T>& data,
                                    const std::function<std::string(const T&)>& nameFile) {
  if (auto r = fs.MkdirAll(dir, kDirMode); !r) return r;
  for (const T& element : data) {
    auto text = MarshalIndent(element);
    if (!text) return Fail(text.error());
    std::string name = nameFile(element);
    if (name.empty()) return Fail(Error("must supply a non-empty string for filename"));
    auto path = JoinInside(dir, name);
    if (!path) return Fail(path.error());
    if (auto r = fs.WriteFile(*path, *text, kFileMode); !r) return r;
  }
  return {};
}

// Reads every "*.json" file of `dir` (subdirectories skipped) in name order. A missing `dir`
// is an empty list. `validateFileName`, when given, checks each element against its file name;
// its error fails the whole read.
template <class T>
Result<std::vector<T>> UnmarshalJSONFromDirectory(
    FileSystem& fs, const std::string& dir,
    const std::function<Result<void>(const T&, const std::string&)>& validateFileName = nullptr) {
  std::vector<T> out;
  auto entries = fs.ReadDir(dir);
  if (!entries) {
    if (IsNotFound(entries.error())) return out;
    return Fail(entries.error());
  }
  for (const DirEntry& e : *entries) {
    if (e.IsDir() || !e.name.ends_with(".json")) continue;
    T element{};
    if (auto r = UnmarshalJSONFromFile(fs, JoinPath(dir, e.name), element); !r) return Fail(r.error());
    if (validateFileName) {
      if (auto r = validateFileName(element, e.name); !r) return Fail(r.error());
    }
    out.push_back(std::move(element));
  }
  return out;
}

// The functions of the tree: those listed in `functionsPath`/config.json (with their sources),
// then every other ".js" file below `functionsPath` as a function with argument logging off.
// `functionsPath` is the functions directory of an app: a source or directory that leads outside
// the app (its parent) through a symbolic link is refused with an OutsideApp error.
Result<std::vector<Function>> ReadFunctions(FileSystem& fs, const std::string& functionsPath);
// Writes every function's source and functions/config.json under meta.RootDir.
Result<void> WriteFunctions(FileSystem& fs, const std::vector<Function>& functions, const Meta& meta);

// Writes .kiv/meta.json under meta.RootDir.
Result<void> WriteMeta(FileSystem& fs, const Meta& meta);

}  // namespace tessary::appconfig
