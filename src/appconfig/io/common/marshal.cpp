/*
 * Implements the shared pieces that both layouts use for the functions directory, meta.json and
 * safe path joins. Meta goes to and from JSON through the field list in its Record specialisation.
 * ReadFunctions first loads the functions listed in functions/config.json together with their
 * sources and records each source path in a set. It then walks the directory and adds every other
 * plain ".js" file, skipping files already loaded. WriteFunctions writes each source before the
 * config.json that lists them. The readers work through a ConfinedFileSystem.
 */
#include "appconfig/io/common/marshal.h"

#include <set>

namespace tessary::appconfig {

// Encode writes the keys in the order listed here. client_app_id is left out of the JSON when it
// is empty. RootDir is not in the list, so it never reaches meta.json.
template <>
struct Record<Meta> {
  template <class V, class S>
  static void Fields(V& v, S& x) {
    v("config_version", x.ConfigVersion);
    v("app_id", x.AppID);
    v("group_id", x.GroupID);
    v("client_app_id", x.ClientAppID, Omit::kEmpty);
    v("last_pulled", x.LastPulled);
  }
};

void Encode(JsonWriter& w, const Meta& m) {
  w.BeginObject();
  EncodeVisitor v{w};
  Record<Meta>::Fields(v, m);
  w.EndObject();
}

Result<void> Decode(const JsonNode& n, Meta& m) { return DecodeFields(n, m); }

Error ErrEmptyRoot::New() { return Error("must have a non-empty root directory", ErrEmptyRoot{}); }
Error ErrNoRootConfigFileFound::New() {
  return Error("could not find root config file", ErrNoRootConfigFileFound{});
}

// The joined path counts as inside only if it starts with the cleaned base and is longer than it.
// The character after the base must also be '/', unless the base is "/". With base "/app/f",
// "/app/f/a/b" passes, but a sibling such as "/app/fx" does not. An empty name, or one starting
// with '/', is refused before any of this is checked.
Result<std::string> JoinInside(const std::string& dir, std::string_view name) {
  std::string base = CleanPath(dir);
  std::string joined = JoinPath(base, name);
  bool inside = !name.empty() && name.front() != '/' && joined.size() > base.size() &&
                joined.compare(0, base.size(), base) == 0 && (base == "/" || joined[base.size()] == '/');
  if (!inside) return Fail(Errorf("invalid file name %q: it must stay inside %s", name, base));
  return joined;
}

Result<void> WriteTreeFile(FileSystem& fs, const std::string& dir, std::string_view name,
                           std::string_view data, std::uint32_t mode) {
  // The directory is created first so that writing into a new part of the tree works. A MkdirAll
  // failure is returned unchanged.
  if (auto r = fs.MkdirAll(dir, kDirMode); !r) return r;
  return fs.WriteFile(JoinPath(dir, name), data, mode);
}

// Overload resolution picks this for a literal nullptr. It fails without touching the file system.
Result<void> MarshalJSONToFile(FileSystem&, const std::string&, std::string_view, std::nullptr_t) {
  return Fail(Error("cannot marshal nil data into a file"));
}

Error FileDecodeError(const std::string& path, const Error& cause) {
  // The cause is passed to Wrap along with the message, so the original error is kept next to the
  // file name.
  return Error::Wrap(Sprintf("%s: %s", path, cause.Message()), cause);
}

// The file lands at RootDir/.kiv/meta.json, and the directory is created if it is missing.
Result<void> WriteMeta(FileSystem& fs, const Meta& meta) {
  return MarshalJSONToFile(fs, JoinPath(meta.RootDir, kMetaDir), kMetaFile, meta);
}

namespace {
constexpr std::string_view kFunctionsConfig = "config.json";

// Sources of functions whose names hold "\" live in nested directories, as written.
std::string sourceFileName(std::string_view name) {
  // Each backslash becomes a path separator and ".js" is appended, so "a\\b" maps to "a/b.js".
  std::string file(name);
  for (char& c : file) {
    if (c == '\\') c = '/';
  }
  file += ".js";
  return file;
}
}  // namespace

Result<std::vector<Function>> ReadFunctions(FileSystem& outer, const std::string& functionsPath) {
  // Sources are sent to the service as they are: none may come from outside the app.
  ConfinedFileSystem fs(outer, DirName(functionsPath));
  std::vector<FunctionConfig> configs;
  // A missing config.json is not an error: the list is cleared and only the walk below finds
  // functions. Any other read or decode failure is wrapped and returned.
  if (auto r = UnmarshalJSONFromFile(fs, JoinPath(functionsPath, kFunctionsConfig), configs); !r) {
    if (!IsNotFound(r.error())) return Fail(Errorf("could not read functions config file: %w", r.error()));
    configs.clear();
  }

  std::vector<Function> out;
  out.reserve(configs.size());
  std::set<std::string> taken;
  for (FunctionConfig& config : configs) {
    // Names ending in ".test" are skipped here. Their "*.test.js" files are skipped by the walk as
    // well.
    if (config.Name.ends_with(".test")) continue;
    std::string file = sourceFileName(config.Name);
    auto source = fs.ReadFile(JoinPath(functionsPath, file));
    if (!source) {
      // A listed function whose source is missing fails the whole read with a message naming
      // config.json. Other read errors are returned unchanged.
      if (IsNotFound(source.error())) {
        return Fail(Errorf("cannot find source file for function '%s' listed in %s: %w", config.Name,
                           "functions/config.json", source.error()));
      }
      return Fail(source.error());
    }
    Function f;
    // Assigning through the FunctionConfig base moves every config field into the Function. Source
    // is then filled separately.
    static_cast<FunctionConfig&>(f) = std::move(config);
    f.Source = std::move(*source);
    out.push_back(std::move(f));
    // The cleaned relative source path is stored so that the walk, which compares its relative
    // path, does not add the same function a second time.
    taken.insert(CleanPath(file));
  }

  auto walked = fs.Walk(
      functionsPath,
      [&](const std::string& path, const std::string& rel, const DirEntry& entry) -> Result<WalkAction> {
        // An empty relative path is the functions directory itself.
        if (entry.IsDir() || rel.empty()) return WalkAction::kContinue;
        std::string base = BaseName(rel);
        // A ".test.js" anywhere in the file name, or "node_modules" anywhere in the path, excludes
        // the file.
        if (base.find(".test.js") != std::string::npos || rel.find("node_modules") != std::string::npos) {
          return WalkAction::kContinue;
        }
        auto dot = base.rfind('.');
        // Only names that end exactly in ".js" count, so "x.json" or "x.js.map" are ignored.
        if (dot == std::string::npos || base.compare(dot, std::string::npos, ".js") != 0) {
          return WalkAction::kContinue;
        }
        if (taken.contains(rel)) return WalkAction::kContinue;
        auto source = fs.ReadFile(path);
        if (!source) return Fail(source.error());
        Function f;
        // The name is the relative path minus ".js", so "util/x.js" becomes "util/x". Slashes are
        // not turned back into backslashes. Functions found this way have argument logging
        // disabled.
        f.Name = rel.substr(0, rel.size() - 3);
        f.DisableArgLogs = true;
        f.Source = std::move(*source);
        out.push_back(std::move(f));
        return WalkAction::kContinue;
      });
  if (!walked) {
    // If the functions directory does not exist, the list gathered so far is returned instead of
    // an error.
    if (IsNotFound(walked.error()) && !fs.DirExists(functionsPath)) return out;
    return Fail(Errorf("could not find source files: %w", walked.error()));
  }
  return out;
}

Result<void> WriteFunctions(FileSystem& fs, const std::vector<Function>& functions, const Meta& meta) {
  std::string dir = JoinPath(meta.RootDir, "functions");
  if (auto r = fs.MkdirAll(dir, kDirMode); !r) {
    return Fail(Errorf("could not create functions directory: %w", r.error()));
  }
  std::vector<FunctionConfig> configs;
  configs.reserve(functions.size());
  for (const Function& f : functions) {
    configs.push_back(static_cast<const FunctionConfig&>(f));
    // Each source path goes through JoinInside after the backslash conversion, so a name with ".."
    // or a leading '/' is refused. Nested directories are created per source.
    auto path = JoinInside(dir, sourceFileName(f.Name));
    if (!path) return Fail(Errorf("could not write function source file: %w", path.error()));
    if (auto r = fs.MkdirAll(DirName(*path), kDirMode); !r) {
      return Fail(Errorf("could not create directory for function source file: %w", r.error()));
    }
    if (auto r = fs.WriteFile(*path, f.Source, kFileMode); !r) {
      return Fail(Errorf("could not write function source file: %w", r.error()));
    }
  }
  // config.json is written last, from the FunctionConfig part of each function. A failure earlier
  // leaves the sources written so far but no new config.json.
  return MarshalJSONToFile(fs, dir, kFunctionsConfig, configs);
}

}  // namespace tessary::appconfig
