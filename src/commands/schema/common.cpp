/*
 * Helpers shared by the schema commands: sample limit and JSON flag parsing, database and
 * collection name checks, the local schema directory path, and whole-file JSON writes. Each
 * function stands alone and keeps no state. The name checks return service errors coded
 * "InvalidParameter", so they look the same as a rejection by the service.
 */
#include "commands/schema/common.h"

#include <filesystem>

#include "appconfig/io/common/marshal.h"
#include "base/atomic_file.h"
#include "base/format.h"
#include "dosk/client.h"

namespace tessary::commands::schema {

namespace {

// Wraps the message as a service error with the "InvalidParameter" code.
Error invalidParameter(std::string message) {
  return dosk::NewServerError(dosk::ServerError{.Code = "InvalidParameter", .Message = std::move(message)});
}

}  // namespace

// Exact, case-sensitive match on the two data source types.
bool Eligible(const dosk::DatasourceConfig& ds) { return ds.Type == "ostrel" || ds.Type == "ostrel-vellor"; }

// Both bounds are inclusive: 1 and 50000 pass, while 0 and 50001 fail.
Result<void> CheckLimit(int limit) {
  if (limit < kMinSampleLimit || limit > kMaxSampleLimit) {
    return Fail(Errorf("invalid limit: %d. Sample size must be within the range of %d - %d", limit,
                       kMinSampleLimit, kMaxSampleLimit));
  }
  return {};
}

// Empty text gives nullopt, not an error. A parse exception is turned into an error that names the
// flag and shows the expected format. ordered_json keeps keys in the order typed.
Result<std::optional<nlohmann::ordered_json>> ParseJSONFlag(const std::string& text, std::string_view what,
                                                            std::string_view format) {
  if (text.empty()) return std::optional<nlohmann::ordered_json>();
  try {
    return std::optional<nlohmann::ordered_json>(nlohmann::ordered_json::parse(text));
  } catch (const nlohmann::json::exception& e) {
    return Fail(Errorf("invalid %s: %w. expected json format: %s", what, Error(e.what()), format));
  }
}

// The length is counted in bytes: 1 to 64. Reserved names match exactly, so "Admin" passes.
Result<void> CheckDatabaseName(std::string_view name) {
  if (name.empty() || name.size() > 64)
    return Fail(invalidParameter("database name must be between 1 and 64 characters"));
  for (std::string_view reserved : {"system", "admin", "local"}) {
    if (name == reserved) return Fail(invalidParameter(Sprintf("database name '%s' is not allowed", name)));
  }
  for (char c : name) {
    if (c == '\0' || c == ' ' || c == '"' || c == '$' || c == '.' || c == '/' || c == '\\') {
      return Fail(invalidParameter(Sprintf("invalid character '%c' in database name", c)));
    }
  }
  return {};
}

// Checks run in order: empty, leading dot, forbidden characters, then the "system." prefix. A name
// such as ".x" stops at the second check.
Result<void> CheckCollectionName(std::string_view name) {
  if (name.empty()) return Fail(invalidParameter("collection name must be at least 1 character long"));
  if (name.front() == '.') return Fail(invalidParameter("collection name cannot start with \".\""));
  for (char c : name) {
    if (c == '\0' || c == '$')
      return Fail(invalidParameter(Sprintf("invalid character '%c' in collection name", c)));
  }
  if (name.starts_with("system."))
    return Fail(invalidParameter("collection name cannot start with \"system.\""));
  return {};
}

// Each part is checked, then joined onto the directory built so far, so every level nests under
// the previous one. Example: database "a/b" is refused before any join.
Result<std::string> LocalSchemaDir(const std::string& root, std::string_view data_source,
                                   std::string_view database, std::string_view collection) {
  std::string dir = root + "/data_sources";
  for (std::string_view part : {data_source, database, collection}) {
    // One name is one directory level: a slash inside a name would make it reach elsewhere.
    if (part.empty() || part.find('/') != std::string_view::npos ||
        part.find('\0') != std::string_view::npos) {
      return Fail(Errorf("cannot use %q as a directory name in the local app", std::string(part)));
    }
    auto joined = appconfig::JoinInside(dir, part);
    if (!joined) return Fail(joined.error());
    dir = *joined;
  }
  return dir;
}

// With an error_code, create_directories reports failure instead of throwing, and a directory that
// already exists is not an error. The file gets mode 0644.
Result<std::string> WriteJSONFile(const std::string& dir, std::string_view name,
                                  const nlohmann::ordered_json& value) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return Fail(Errorf("failed to create directory %s: %s", dir, ec.message()));
  const std::string path = (std::filesystem::path(dir) / name).string();
  if (auto w = WriteFileAtomic(path, value.dump(4) + "\n", {.mode = 0644}); !w) {
    return Fail(Errorf("failed to write %s: %w", path, w.error()));
  }
  return path;
}

}  // namespace tessary::commands::schema
