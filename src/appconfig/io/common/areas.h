#pragma once
// The areas of an app's tree that both layouts share (auth, sync, values, triggers, log
// forwarders, environments, GraphQL, hosting, endpoints, Data API, data sources and schemas).
// Each layout decides the order, the directory of its endpoints and how data sources are stored.
#include <string>
#include <vector>

#include "appconfig/filesystem.h"
#include "appconfig/io/common/marshal.h"
#include "appconfig/models.h"

namespace tessary::appconfig::areas {

Result<void> WriteAuth(FileSystem& fs, const std::string& root, const App& app);
Result<void> ReadAuth(FileSystem& fs, const std::string& root, App& app);

Result<void> WriteSync(FileSystem& fs, const std::string& root, const Sync& sync);
Result<void> ReadSync(FileSystem& fs, const std::string& root, App& app);

Result<void> WriteValues(FileSystem& fs, const std::string& root, const std::vector<Value>& values);
Result<void> ReadValues(FileSystem& fs, const std::string& root, App& app);

Result<void> WriteTriggers(FileSystem& fs, const std::string& root, const std::vector<Trigger>& triggers);
Result<void> ReadTriggers(FileSystem& fs, const std::string& root, App& app);

Result<void> WriteLogForwarders(FileSystem& fs, const std::string& root,
                                const std::vector<LogForwarder>& forwarders);
Result<void> ReadLogForwarders(FileSystem& fs, const std::string& root, App& app);

Result<void> WriteEnvironments(FileSystem& fs, const std::string& root, const Environments& envs);
Result<void> ReadEnvironments(FileSystem& fs, const std::string& root, App& app);

Result<void> WriteGraphQL(FileSystem& fs, const std::string& root, const GraphQL& graphql);
Result<void> ReadGraphQL(FileSystem& fs, const std::string& root, App& app);
// The file name of a custom resolver: lower-case type, "_", field name, ".json".
std::string FormatCustomResolverFileName(const CustomResolver& resolver);

Result<void> WriteHosting(FileSystem& fs, const std::string& root, const Hosting& hosting);
Result<void> ReadHosting(FileSystem& fs, const std::string& root, App& app);

// `dir` is the endpoints directory of the layout, relative to the root.
Result<void> WriteEndpoints(FileSystem& fs, const std::string& root, const std::string& dir,
                            const std::vector<Endpoint>& endpoints);
Result<void> ReadEndpoints(FileSystem& fs, const std::string& root, const std::string& dir, App& app);

// `file` is the Data API file of the layout, relative to the root.
Result<void> WriteDataAPIConfig(FileSystem& fs, const std::string& root, const std::string& file,
                                const DataAPIConfig& config);
Result<void> ReadDataAPIConfig(FileSystem& fs, const std::string& root, const std::string& file, App& app);

// Whether a linked cluster's connection string moves from `config` into `secret_config`.
enum class UriToSecret { kNo, kYes };

Result<void> WriteDataSourcesAndSchemas(FileSystem& fs, const std::vector<DataSource>& dataSources,
                                        const std::vector<DataSourceSchema>& schemas, const Meta& meta,
                                        UriToSecret uriToSecret);
struct DataSourcesAndSchemas {
  std::vector<DataSource> DataSources;
  std::vector<DataSourceSchema> Schemas;
};
Result<DataSourcesAndSchemas> ReadDataSourcesAndSchemas(FileSystem& fs, const std::string& dataSourcesPath);

}  // namespace tessary::appconfig::areas
