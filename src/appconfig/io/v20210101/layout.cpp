/*
 * Reads and writes the 20210101 tree. The root holds tavin_config.json, and the shared areas sit
 * under their usual paths. External services live under "services" and HTTP services under
 * "http_endpoints", a directory that also holds the endpoints and data_api_config.json. Each
 * service directory holds config.json, a rules directory with one file per rule, and an
 * incoming_webhooks directory. That directory has one subdirectory per webhook, each with
 * config.json and source.js. On read, every service and webhook directory name must equal the name
 * stored in its config.json. WriteApp and ReadApp visit the areas in fixed sequences and stop at
 * the first failure.
 */
#include "appconfig/io/v20210101/layout.h"

#include "appconfig/io/common/areas.h"

namespace tessary::appconfig {

template <>
struct Record<v20210101::TavinConfig> {
  template <class V, class S>
  static void Fields(V& v, S& x) {
    // The app_id key of the root file carries the client app ID, not Meta's AppID.
    v("app_id", x.ClientAppID, Omit::kEmpty);
    v("config_version", x.ConfigVersion);
    v("name", x.Name, Omit::kEmpty);
    v("provider_region", x.ProviderRegion, Omit::kEmpty);
    v("deployment_model", x.DeploymentModel, Omit::kEmpty);
    v("environment", x.Environment, Omit::kEmpty);
    v("allowed_request_origins", x.AllowedRequestOrigins, Omit::kEmpty);
  }
};

namespace v20210101 {

void Encode(JsonWriter& w, const TavinConfig& c) {
  w.BeginObject();
  EncodeVisitor v{w};
  Record<TavinConfig>::Fields(v, c);
  w.EndObject();
}
Result<void> Decode(const JsonNode& n, TavinConfig& c) { return DecodeFields(n, c); }

namespace {

constexpr const char* kEndpointsDir = "http_endpoints";
constexpr const char* kDataAPIFile = "http_endpoints/data_api_config.json";

// Each service directory name comes from JoinInside, so a service name that climbs out of dir is
// refused.
Result<void> writeServices(FileSystem& fs, const std::string& dir,
                           const std::vector<ExternalService>& services) {
  if (auto r = fs.MkdirAll(dir, kDirMode); !r) return r;
  for (const ExternalService& svc : services) {
    auto svcDir = JoinInside(dir, svc.Name);
    if (!svcDir) return Fail(svcDir.error());
    // Only the ServiceConfig part of the service is encoded into config.json. Webhooks and rules
    // are written as their own files below.
    if (auto r = MarshalJSONToFile(fs, *svcDir, "config.json", static_cast<const ServiceConfig&>(svc)); !r) {
      return r;
    }
    if (!svc.IncomingWebhooks.empty()) {
      std::string hooks = JoinPath(*svcDir, "incoming_webhooks");
      if (auto r = fs.MkdirAll(hooks, kDirMode); !r) return r;
      for (const ServiceWebhook& hook : svc.IncomingWebhooks) {
        // Webhook directory names also go through JoinInside, taking the webhook's configured name
        // as the directory.
        auto hookDir = JoinInside(hooks, hook.Config.Name);
        if (!hookDir) return Fail(hookDir.error());
        if (auto r = MarshalJSONToFile(fs, *hookDir, "config.json", hook.Config); !r) return r;
        // Webhook sources are executable scripts.
        if (auto r = fs.WriteFile(JoinPath(*hookDir, "source.js"), hook.Source, 0755); !r) return r;
      }
    }
    if (!svc.Rules.empty()) {
      // Each rule is written to "<rule name>.json" in rules. readServices later checks exactly
      // this name.
      auto r =
          MarshalJSONToDirectory<BuiltinRule>(fs, JoinPath(*svcDir, "rules"), svc.Rules,
                                              [](const BuiltinRule& rule) { return rule.Name + ".json"; });
      if (!r) return r;
    }
  }
  return {};
}

Result<std::vector<ServiceWebhook>> readWebhooks(FileSystem& fs, const std::string& svcDir) {
  std::vector<ServiceWebhook> out;
  std::string dir = JoinPath(svcDir, "incoming_webhooks");
  auto entries = fs.ReadDir(dir);
  // Any failure to list incoming_webhooks, not only a missing directory, gives an empty list.
  if (!entries) return out;  // no webhooks
  for (const DirEntry& e : *entries) {
    if (!e.IsDir()) continue;
    std::string hookDir = JoinPath(dir, e.name);
    ServiceWebhook hook;
    if (auto r = UnmarshalJSONFromFile(fs, JoinPath(hookDir, "config.json"), hook.Config); !r) {
      return Fail(Errorf("could not read config file for webhook name '%s': %w", e.name, r.error()));
    }
    // A webhook whose configured name differs from its directory name fails the read, so renaming
    // a directory by hand breaks the tree.
    if (hook.Config.Name != e.name) {
      return Fail(
          Errorf("could not read config file for webhook name '%s': directory name '%s' does not match "
                 "incoming webhook name",
                 hook.Config.Name, e.name));
    }
    auto source = fs.ReadFile(JoinPath(hookDir, "source.js"));
    if (!source) {
      return Fail(Errorf("could not read source js file for webhook name '%s': %w", e.name, source.error()));
    }
    hook.Source = std::move(*source);
    out.push_back(std::move(hook));
  }
  return out;
}

// Services of `dir`; nullopt when the directory does not exist.
Result<std::optional<std::vector<ExternalService>>> readServices(FileSystem& fs, const std::string& dir) {
  // A missing directory gives nullopt, which keeps the App's service list unset rather than empty.
  // WriteAppToFS tells these two cases apart when it picks a version.
  auto entries = fs.ReadDir(dir);
  if (!entries) {
    if (IsNotFound(entries.error())) return std::nullopt;
    return Fail(entries.error());
  }
  std::vector<ExternalService> out;
  for (const DirEntry& e : *entries) {
    // Plain files are skipped. This matters in http_endpoints, which also holds
    // data_api_config.json.
    if (!e.IsDir()) continue;
    std::string svcDir = JoinPath(dir, e.name);
    ExternalService svc;
    if (auto r = UnmarshalJSONFromFile(fs, JoinPath(svcDir, "config.json"), svc); !r) {
      return Fail(Errorf("could not read config file for service '%s': %w", e.name, r.error()));
    }
    if (svc.Name != e.name) {
      return Fail(Errorf(
          "could not read config file for service '%s': directory name '%s' does not match service name",
          svc.Name, e.name));
    }
    // A missing rules directory gives no rules. For example, a rule named "allow" must sit in
    // "allow.json", or the whole service fails.
    auto rules = UnmarshalJSONFromDirectory<BuiltinRule>(
        fs, JoinPath(svcDir, "rules"), [](const BuiltinRule& rule, const std::string& file) -> Result<void> {
          std::string expected = rule.Name + ".json";
          if (file != expected) {
            return Fail(Errorf("file name '%s' does not match rule name '%s', expected '%s'", file, rule.Name,
                               expected));
          }
          return {};
        });
    if (!rules) return Fail(Errorf("could not read rules for service '%s': %w", e.name, rules.error()));
    svc.Rules = std::move(*rules);
    auto hooks = readWebhooks(fs, svcDir);
    if (!hooks)
      return Fail(Errorf("could not read webhook configs for service '%s': %w", svc.Name, hooks.error()));
    svc.IncomingWebhooks = std::move(*hooks);
    out.push_back(std::move(svc));
  }
  return out;
}

}  // namespace

Result<void> WriteDataSourcesAndSchemas(FileSystem& fs, const std::vector<DataSource>& dataSources,
                                        const std::vector<DataSourceSchema>& schemas, const Meta& meta) {
  // In this layout, linked clusters' connection strings are always moved into secret_config.
  return areas::WriteDataSourcesAndSchemas(fs, dataSources, schemas, meta, areas::UriToSecret::kYes);
}

Result<void> ReadDataSourcesAndSchemas(FileSystem& fs, const std::string& dataSourcesPath,
                                       std::vector<DataSource>& dataSources,
                                       std::vector<DataSourceSchema>& schemas) {
  // This adapts the shared struct result to output parameters. On failure the outputs are left
  // untouched.
  auto read = areas::ReadDataSourcesAndSchemas(fs, dataSourcesPath);
  if (!read) return Fail(read.error());
  dataSources = std::move(read->DataSources);
  schemas = std::move(read->Schemas);
  return {};
}

Result<void> WriteApp(FileSystem& fs, const Meta& meta, const App& app) {
  // An empty RootDir is refused before anything is written.
  if (meta.RootDir.empty()) return Fail(ErrEmptyRoot::New());
  const std::string& root = meta.RootDir;
  // meta.json is written first, then the root file, then each area. A failure stops the write with
  // the earlier files left in place, and nothing already on disk is removed.
  if (auto r = WriteMeta(fs, meta); !r) return r;

  // The braces fill TavinConfig's members in their declaration order, so that order must match the
  // values listed here.
  TavinConfig tavin{meta.ClientAppID,         meta.ConfigVersion,  app.Name,
                    app.ProviderRegion,       app.DeploymentModel, app.Environment,
                    app.AllowedRequestOrigins};
  if (auto r = MarshalJSONToFile(fs, root, kFileTavinConfig, tavin); !r) return r;
  if (auto r = WriteDataSourcesAndSchemas(fs, app.DataSources, app.Schemas, meta); !r) return r;
  if (auto r = WriteFunctions(fs, app.Functions, meta); !r) return r;
  // Optional parts are written only when present, so an unset GraphQL, Endpoints, Hosting or Data
  // API config leaves no files.
  if (app.GraphQL) {
    if (auto r = areas::WriteGraphQL(fs, root, *app.GraphQL); !r) return r;
  }
  if (auto r = areas::WriteAuth(fs, root, app); !r) return r;
  if (auto r = areas::WriteSync(fs, root, app.Sync); !r) return r;
  if (auto r = areas::WriteValues(fs, root, app.Values); !r) return r;
  if (app.Endpoints) {
    if (auto r = areas::WriteEndpoints(fs, root, kEndpointsDir, *app.Endpoints); !r) return r;
  }
  if (app.Hosting) {
    if (auto r = areas::WriteHosting(fs, root, *app.Hosting); !r) return r;
  }
  if (auto r = areas::WriteEnvironments(fs, root, app.Environments); !r) return r;
  if (app.DataAPIConfig) {
    if (auto r = areas::WriteDataAPIConfig(fs, root, kDataAPIFile, *app.DataAPIConfig); !r) return r;
  }
  if (app.HTTPServices) {
    // HTTP services are written into the same directory as the endpoints and the Data API file.
    if (auto r = writeServices(fs, JoinPath(root, kEndpointsDir), *app.HTTPServices); !r) return r;
  }
  if (auto r = areas::WriteTriggers(fs, root, app.Triggers); !r) return r;
  if (app.ExternalServices) {
    if (auto r = writeServices(fs, JoinPath(root, "services"), *app.ExternalServices); !r) return r;
  }
  return areas::WriteLogForwarders(fs, root, app.LogForwarders);
}

Result<App> ReadApp(FileSystem& fs, Meta& meta) {
  const std::string& root = meta.RootDir;
  App app;

  // The root file is read and parsed by hand here so that a missing file gets its own message.
  // Parse and decode failures still name the file.
  std::string rootFile = JoinPath(root, kFileTavinConfig);
  auto text = fs.ReadFile(rootFile);
  if (!text) return Fail(Errorf("could not find root config file: %w", text.error()));
  TavinConfig tavin;
  auto node = ParseJson(*text);
  if (!node) return Fail(FileDecodeError(rootFile, node.error()));
  if (auto r = Decode(*node, tavin); !r) return Fail(FileDecodeError(rootFile, r.error()));
  // meta is an in-out parameter: its client app ID is taken from the root file only when meta.json
  // did not supply one.
  if (meta.ClientAppID.empty()) meta.ClientAppID = tavin.ClientAppID;
  app.Name = std::move(tavin.Name);
  app.ProviderRegion = std::move(tavin.ProviderRegion);
  app.DeploymentModel = std::move(tavin.DeploymentModel);
  app.Environment = std::move(tavin.Environment);
  app.AllowedRequestOrigins = std::move(tavin.AllowedRequestOrigins);

  if (auto r = ReadDataSourcesAndSchemas(fs, JoinPath(root, "data_sources"), app.DataSources, app.Schemas);
      !r) {
    return Fail(r.error());
  }
  auto functions = ReadFunctions(fs, JoinPath(root, "functions"));
  if (!functions) return Fail(functions.error());
  app.Functions = std::move(*functions);
  if (auto r = areas::ReadGraphQL(fs, root, app); !r) return Fail(r.error());
  if (auto r = areas::ReadAuth(fs, root, app); !r) return Fail(r.error());
  if (auto r = areas::ReadSync(fs, root, app); !r) return Fail(r.error());
  if (auto r = areas::ReadValues(fs, root, app); !r) return Fail(r.error());
  if (auto r = areas::ReadEndpoints(fs, root, kEndpointsDir, app); !r) return Fail(r.error());
  if (auto r = areas::ReadHosting(fs, root, app); !r) return Fail(r.error());
  if (auto r = areas::ReadDataAPIConfig(fs, root, kDataAPIFile, app); !r) return Fail(r.error());
  // The http_endpoints directory is read a second time for service subdirectories. If it is
  // missing, HTTPServices stays unset.
  auto httpServices = readServices(fs, JoinPath(root, kEndpointsDir));
  if (!httpServices) return Fail(httpServices.error());
  app.HTTPServices = std::move(*httpServices);
  if (auto r = areas::ReadLogForwarders(fs, root, app); !r) return Fail(r.error());
  if (auto r = areas::ReadTriggers(fs, root, app); !r) return Fail(r.error());
  if (auto r = areas::ReadEnvironments(fs, root, app); !r) return Fail(r.error());
  // A missing services directory leaves ExternalServices unset, and WriteAppToFS then does not
  // count it when picking a version.
  auto services = readServices(fs, JoinPath(root, "services"));
  if (!services) return Fail(services.error());
  app.ExternalServices = std::move(*services);
  return app;
}

}  // namespace v20210101
}  // namespace tessary::appconfig
