#pragma once
// Records of the endpoints that move a whole app between the tool and the service: drafts,
// deployments, the configuration diff, pull, push, import and export.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "dosk/apps.h"

namespace tessary::dosk {

// --- drafts and deployments ---

struct AppDraft {
  std::string ID;  // _id
};

// "failed to find draft": no draft (or several) where exactly one is expected, or no deployment
// for a draft. Find it with err.Is<ErrDraftNotFound>().
struct ErrDraftNotFound {
  static Error New();
};

using DeploymentStatus = std::string;
inline constexpr std::string_view kDeploymentStatusCreated = "created";
inline constexpr std::string_view kDeploymentStatusPending = "pending";
inline constexpr std::string_view kDeploymentStatusSuccessful = "successful";
inline constexpr std::string_view kDeploymentStatusFailed = "failed";

struct AppDeployment {
  std::string ID;                  // _id
  std::string Name;                // name
  std::int64_t DeployedAt = 0;     // deployed_at
  DeploymentStatus Status;         // status
  std::string StatusErrorMessage;  // status_error_message
};

struct DiffOptions {
  bool ReverseDiff = false;
  int ConfigVersion = 0;  // 0: not given
};

struct ExportRequest {
  AppConfigVersion ConfigVersion;  // 0: the default version
  bool IsTemplated = false;
};

// An exported app: the file name from Content-Disposition and the zip archive's bytes, checked
// to open as an archive.
struct ExportResult {
  std::string FileName;
  std::string Archive;
};

// --- diff records; each renders itself exactly as the push and diff commands print it ---

struct DependencyData {
  std::string Name;     // name
  std::string Version;  // version
  // "name@version"
  std::string String() const;
};

struct DependencyDiffData {
  std::string Name;             // name
  std::string Version;          // version
  std::string PreviousVersion;  // previous_version
  // "name@previous -> name@version"
  std::string String() const;
};

struct FieldDiff {
  std::string Field;             // field_name
  nlohmann::json PreviousValue;  // previous
  nlohmann::json UpdatedValue;   // updated
  // "field: previous -> updated"; text values as they are, other values as compact JSON.
  std::string String() const;
};

struct HostingFilesDiff {
  std::vector<std::string> Added;     // added
  std::vector<std::string> Deleted;   // deleted
  std::vector<std::string> Modified;  // modified
  // "added: <path>"..., then "deleted: <path>"..., then "modified: <path>"...
  std::vector<std::string> DiffList() const;
  std::size_t Len() const;
  bool HasChanges() const { return Len() > 0; }
};

struct DependenciesDiff {
  std::vector<DependencyData> Added;         // added
  std::vector<DependencyData> Deleted;       // deleted
  std::vector<DependencyDiffData> Modified;  // modified
  // "+ name@version"..., then "- name@version"..., then each modified entry's String().
  std::vector<std::string> DiffList() const;
  // The push listing: "Added Dependencies" with "  + ..." lines, "Removed Dependencies" with
  // "  - ..." lines, "Modified Dependencies" with "  * ..." lines; each heading only when its
  // list has entries. An empty diff gives no lines.
  std::vector<std::string> Strings() const;
  std::size_t Len() const;
  std::size_t Cap() const { return Len() + 3; }
  bool HasChanges() const { return Len() > 0; }
};

struct GraphQLConfigDiff {
  std::vector<FieldDiff> FieldDiffs;  // field_diffs
  std::vector<std::string> DiffList() const;
  std::size_t Len() const { return FieldDiffs.size(); }
  bool HasChanges() const { return Len() > 0; }
};

struct SchemaOptionsDiff {
  std::vector<FieldDiff> GraphQLValidationDiffs;  // graphql_validation_diff
  std::vector<FieldDiff> RestValidationDiffs;     // rest_validation_diff
  // The GraphQL validation diffs, then the REST ones.
  std::vector<std::string> DiffList() const;
  std::size_t Len() const { return GraphQLValidationDiffs.size() + RestValidationDiffs.size(); }
  bool HasChanges() const { return Len() > 0; }
};

// What a draft would deploy.
struct AppDraftDiff {
  std::vector<std::string> Diffs;             // diffs
  dosk::HostingFilesDiff HostingFilesDiff;    // hosting_files_diff
  dosk::DependenciesDiff DependenciesDiff;    // dependencies_diff
  dosk::GraphQLConfigDiff GraphQLConfigDiff;  // graphql_config_diff
  dosk::SchemaOptionsDiff SchemaOptionsDiff;  // schema_options_diff
  // The Diffs texts only.
  std::vector<std::string> DiffList() const { return Diffs; }
  // Diffs plus the Len() of the four parts.
  std::size_t Len() const;
  bool HasChanges() const { return Len() > 0; }
};

// JSON decoding of the diff records as the service sends them: unknown members are ignored, a
// missing or null member leaves the field empty, a member of the wrong type is an error.
Result<dosk::DependenciesDiff> DependenciesDiffFromJSON(const nlohmann::json& j);
Result<AppDraftDiff> AppDraftDiffFromJSON(const nlohmann::json& j);

}  // namespace tessary::dosk
