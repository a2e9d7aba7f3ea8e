#pragma once
// Layout version 20210101 of an app's tree: root file tavin_config.json, endpoints and HTTP
// endpoint services under http_endpoints/, external services under services/, and data sources
// whose cluster connection string is kept in secret_config.
#include <string>
#include <vector>

#include "appconfig/filesystem.h"
#include "appconfig/io/common/marshal.h"
#include "appconfig/models.h"

namespace tessary::appconfig::v20210101 {

// Content of tavin_config.json.
struct TavinConfig {
  std::string ClientAppID;  // key "app_id"
  int ConfigVersion = 0;
  std::string Name;
  std::string ProviderRegion;
  std::string DeploymentModel;
  std::string Environment;
  std::vector<std::string> AllowedRequestOrigins;
  friend bool operator==(const TavinConfig&, const TavinConfig&) = default;
};
void Encode(JsonWriter& w, const TavinConfig& c);
Result<void> Decode(const JsonNode& n, TavinConfig& c);

// Writes the whole tree under meta.RootDir; stops at the first error, removes nothing.
Result<void> WriteApp(FileSystem& fs, const Meta& meta, const App& app);
// Reads the tree under meta.RootDir. Fills meta.ClientAppID from the root file when it is empty.
Result<App> ReadApp(FileSystem& fs, Meta& meta);

Result<void> WriteDataSourcesAndSchemas(FileSystem& fs, const std::vector<DataSource>& dataSources,
                                        const std::vector<DataSourceSchema>& schemas, const Meta& meta);
Result<void> ReadDataSourcesAndSchemas(FileSystem& fs, const std::string& dataSourcesPath,
                                       std::vector<DataSource>& dataSources,
                                       std::vector<DataSourceSchema>& schemas);

}  // namespace tessary::appconfig::v20210101
