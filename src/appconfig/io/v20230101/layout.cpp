/*
 * Reads and writes an app's tree in the 20230101 layout by calling the shared areas:: helpers in a
 * fixed order. WriteApp writes the metadata, the root config and then each area, skips optional
 * areas the App does not hold, and returns the first failure. ReadApp decodes the root file into
 * the AppConfig part of a new App, then lets each area reader fill that same App in turn, stopping
 * at the first error. Both directions place endpoints and the data API file under
 * https_endpoints/.
 */
#include "appconfig/io/v20230101/layout.h"

#include "appconfig/io/common/areas.h"

namespace tessary::appconfig::v20230101 {

namespace {
constexpr const char* kEndpointsDir = "https_endpoints";
// The data API file lives inside the endpoints directory, so both areas share https_endpoints/.
constexpr const char* kDataAPIFile = "https_endpoints/gen_endpoints_config.json";
}  // namespace

Result<void> WriteDataSourcesAndSchemas(FileSystem& fs, const std::vector<DataSource>& dataSources,
                                        const std::vector<DataSourceSchema>& schemas, const Meta& meta) {
  // The only layout-specific choice here is UriToSecret::kNo; the rest is the shared helper.
  return areas::WriteDataSourcesAndSchemas(fs, dataSources, schemas, meta, areas::UriToSecret::kNo);
}

Result<void> ReadDataSourcesAndSchemas(FileSystem& fs, const std::string& dataSourcesPath,
                                       std::vector<DataSource>& dataSources,
                                       std::vector<DataSourceSchema>& schemas) {
  // The output vectors are replaced only on success; on failure they keep what the caller passed
  // in.
  auto read = areas::ReadDataSourcesAndSchemas(fs, dataSourcesPath);
  if (!read) return Fail(read.error());
  dataSources = std::move(read->DataSources);
  schemas = std::move(read->Schemas);
  return {};
}

Result<void> WriteApp(FileSystem& fs, const Meta& meta, const App& app) {
  // Rejected before anything is written, so an empty root never yields a partly written tree.
  if (meta.RootDir.empty()) return Fail(ErrEmptyRoot::New());
  const std::string& root = meta.RootDir;
  if (auto r = WriteMeta(fs, meta); !r) return r;
  // The cast limits the root file to the AppConfig members; every area goes to its own files
  // below.
  if (auto r = MarshalJSONToFile(fs, root, kFileRootConfig, static_cast<const AppConfig&>(app)); !r) return r;
  if (auto r = areas::WriteAuth(fs, root, app); !r) return r;
  if (auto r = areas::WriteSync(fs, root, app.Sync); !r) return r;
  if (auto r = WriteFunctions(fs, app.Functions, meta); !r) return r;
  // Absent optional areas are skipped: nothing is written for them and nothing is removed.
  if (app.GraphQL) {
    if (auto r = areas::WriteGraphQL(fs, root, *app.GraphQL); !r) return r;
  }
  if (app.Endpoints) {
    if (auto r = areas::WriteEndpoints(fs, root, kEndpointsDir, *app.Endpoints); !r) return r;
  }
  if (app.Hosting) {
    if (auto r = areas::WriteHosting(fs, root, *app.Hosting); !r) return r;
  }
  if (app.DataAPIConfig) {
    if (auto r = areas::WriteDataAPIConfig(fs, root, kDataAPIFile, *app.DataAPIConfig); !r) return r;
  }
  if (auto r = areas::WriteEnvironments(fs, root, app.Environments); !r) return r;
  if (auto r = areas::WriteLogForwarders(fs, root, app.LogForwarders); !r) return r;
  if (auto r = areas::WriteTriggers(fs, root, app.Triggers); !r) return r;
  if (auto r = WriteDataSourcesAndSchemas(fs, app.DataSources, app.Schemas, meta); !r) return r;
  // Values come last, and their result is the result of the whole write.
  return areas::WriteValues(fs, root, app.Values);
}

Result<App> ReadApp(FileSystem& fs, const Meta& meta) {
  const std::string& root = meta.RootDir;
  App app;

  // A missing root file is reported as such; parse and decode errors name the file's path.
  std::string rootFile = JoinPath(root, kFileRootConfig);
  auto text = fs.ReadFile(rootFile);
  if (!text) return Fail(Errorf("could not find root config file: %w", text.error()));
  auto node = ParseJson(*text);
  if (!node) return Fail(FileDecodeError(rootFile, node.error()));
  if (auto r = Decode(*node, static_cast<AppConfig&>(app)); !r)
    return Fail(FileDecodeError(rootFile, r.error()));

  // Functions come from root/functions; each later reader adds its area to the same App, and the
  // first failure ends the read.
  auto functions = ReadFunctions(fs, JoinPath(root, "functions"));
  if (!functions) return Fail(functions.error());
  app.Functions = std::move(*functions);
  if (auto r = areas::ReadGraphQL(fs, root, app); !r) return Fail(r.error());
  if (auto r = areas::ReadAuth(fs, root, app); !r) return Fail(r.error());
  if (auto r = areas::ReadEndpoints(fs, root, kEndpointsDir, app); !r) return Fail(r.error());
  if (auto r = areas::ReadDataAPIConfig(fs, root, kDataAPIFile, app); !r) return Fail(r.error());
  if (auto r = areas::ReadLogForwarders(fs, root, app); !r) return Fail(r.error());
  if (auto r = areas::ReadTriggers(fs, root, app); !r) return Fail(r.error());
  if (auto r = areas::ReadValues(fs, root, app); !r) return Fail(r.error());
  if (auto r = areas::ReadSync(fs, root, app); !r) return Fail(r.error());
  if (auto r = areas::ReadEnvironments(fs, root, app); !r) return Fail(r.error());
  if (auto r = areas::ReadHosting(fs, root, app); !r) return Fail(r.error());
  // Data sources and schemas are read from root/data_sources straight into the App's vectors.
  if (auto r = ReadDataSourcesAndSchemas(fs, JoinPath(root, "data_sources"), app.DataSources, app.Schemas);
      !r) {
    return Fail(r.error());
  }
  return app;
}

}  // namespace tessary::appconfig::v20230101
