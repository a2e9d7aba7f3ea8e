#pragma once
// Layout version 20230101 of an app's tree: root file root_config.json holding the app's
// AppConfig, endpoints under https_endpoints/, and no external or HTTP endpoint services.
#include <string>
#include <vector>

#include "appconfig/filesystem.h"
#include "appconfig/io/common/marshal.h"
#include "appconfig/models.h"

namespace tessary::appconfig::v20230101 {

// Writes the whole tree under meta.RootDir; stops at the first error, removes nothing.
Result<void> WriteApp(FileSystem& fs, const Meta& meta, const App& app);
// Reads the tree under meta.RootDir; the metadata is left as it is.
Result<App> ReadApp(FileSystem& fs, const Meta& meta);

Result<void> WriteDataSourcesAndSchemas(FileSystem& fs, const std::vector<DataSource>& dataSources,
                                        const std::vector<DataSourceSchema>& schemas, const Meta& meta);
Result<void> ReadDataSourcesAndSchemas(FileSystem& fs, const std::string& dataSourcesPath,
                                       std::vector<DataSource>& dataSources,
                                       std::vector<DataSourceSchema>& schemas);

}  // namespace tessary::appconfig::v20230101
