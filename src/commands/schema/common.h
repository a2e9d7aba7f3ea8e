#pragma once
// What schema generate and validate share: eligible data sources, JSON flag values, the sample
// limit, name checks and the local schema files.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "dosk/apps.h"

namespace tessary::commands::schema {

inline constexpr int kMinSampleLimit = 1;
inline constexpr int kMaxSampleLimit = 50000;

// Only database clusters have collections to sample and validate.
bool Eligible(const dosk::DatasourceConfig& ds);

// "invalid limit: ..." unless the limit lies in kMinSampleLimit … kMaxSampleLimit.
Result<void> CheckLimit(int limit);

// The JSON value of a --filter, --projection or --sort flag; nullopt when it is empty.
Result<std::optional<nlohmann::ordered_json>> ParseJSONFlag(const std::string& text, std::string_view what,
                                                            std::string_view format);
inline constexpr std::string_view kFilterFormat = "'{\"field\": \"value\"}'";
inline constexpr std::string_view kProjectionFormat = "'{\"field\": 1}'";
inline constexpr std::string_view kSortFormat = "'{\"field\": -1}'";

// Checks of a new database or collection name; failures are service errors "InvalidParameter".
Result<void> CheckDatabaseName(std::string_view name);
Result<void> CheckCollectionName(std::string_view name);

// <root>/data_sources/<data source>/<database>/<collection>. Names that would lead out of the
// app's tree (an absolute path, "..") are refused: they come from the service and the command
// line, and must never choose where the tool reads or writes.
Result<std::string> LocalSchemaDir(const std::string& root, std::string_view data_source,
                                   std::string_view database, std::string_view collection);
inline constexpr std::string_view kSchemaFile = "schema.json";

// Writes `value` indented by four spaces with a final line feed as `dir`/`name`, creating `dir`;
// the file is replaced whole (written beside it and renamed). Returns the file's path.
Result<std::string> WriteJSONFile(const std::string& dir, std::string_view name,
                                  const nlohmann::ordered_json& value);

}  // namespace tessary::commands::schema
