/*
 * Writes each area of an app's configuration into JSON files under a root directory and reads the
 * files back into an App, one Write/Read pair per area. Readers go through readOptional, so a
 * missing file leaves its part of the App absent, default or untouched as each reader chooses,
 * while any other error is wrapped and returned. List areas keep one file per element named after
 * it, and the readers reject files whose name disagrees with their content. GraphQL custom
 * resolvers use their own encoder and file naming. Data sources nest database and collection
 * directories. All access goes through the FileSystem passed in, so the same code runs on disk, in
 * memory or confined to the app.
 */
#include "appconfig/io/common/areas.h"

#include <cctype>
#include <map>

#include "base/strings.h"

namespace tessary::appconfig::areas {

namespace {

// Reads a single optional file: a missing file leaves `out` unset and is no error.
template <class T>
Result<bool> readOptional(FileSystem& fs, const std::string& path, T& out) {
  // A NotFound error survives wrapping, so IsNotFound still spots it here. The result is true when
  // the file was read, false when it is missing (with `out` left as the caller built it), and an
  // error otherwise.
  if (auto r = UnmarshalJSONFromFile(fs, path, out); !r) {
    if (IsNotFound(r.error())) return false;
    return Fail(r.error());
  }
  return true;
}

// The check of a list directory: each element's file is named after it.
template <class T>
std::function<Result<void>(const T&, const std::string&)> nameCheck(const char* format) {
  // The check gets the decoded element and the name of the file it came from. For a value named
  // "apiKey" stored in "key.json", the error names "key.json", "apiKey" and "apiKey.json".
  // `format` is kept as a raw pointer, so it must stay valid as long as the check is used; string
  // literals do.
  return [format](const T& element, const std::string& file) -> Result<void> {
    std::string expected = element.Name + ".json";
    if (file != expected) return Fail(Errorf(format, file, element.Name, expected));
    return {};
  };
}

// The same rule as nameCheck, so a directory written with nameFile passes the check when it is
// read back.
template <class T>
std::string nameFile(const T& element) {
  return element.Name + ".json";
}

}  // namespace

// ---- auth ----

Result<void> WriteAuth(FileSystem& fs, const std::string& root, const App& app) {
  std::string dir = JoinPath(root, "auth");
  std::map<std::string, AuthProviderConfig> providers;
  // Keying by Name makes a later provider with a duplicate name replace the earlier one. It also
  // orders the JSON object by name.
  for (const AuthProviderConfig& p : app.AuthProviderConfigs) providers.insert_or_assign(p.Name, p);
  if (auto r = MarshalJSONToFile(fs, dir, "providers.json", providers); !r) return r;
  // An app without custom user data still gets a file holding a default config. ReadAuth then
  // finds the file and sets the config, so an absent config reads back as a default one.
  const CustomUserDataConfig none{};
  return MarshalJSONToFile(fs, dir, "custom_user_data.json",
                           app.CustomUserDataConfig ? *app.CustomUserDataConfig : none);
}

Result<void> ReadAuth(FileSystem& fs, const std::string& root, App& app) {
  std::string dir = JoinPath(root, "auth");
  std::map<std::string, AuthProviderConfig> providers;
  auto found = readOptional(fs, JoinPath(dir, "providers.json"), providers);
  if (!found) return Fail(Errorf("could not read auth providers file: %w", found.error()));
  // Providers are appended to whatever the App already holds, in name order rather than their
  // original order.
  for (auto& [name, provider] : providers) app.AuthProviderConfigs.push_back(std::move(provider));

  CustomUserDataConfig custom;
  found = readOptional(fs, JoinPath(dir, "custom_user_data.json"), custom);
  if (!found) return Fail(Errorf("could not read custom user data file: %w", found.error()));
  // A missing file leaves the App's custom user data config as it was.
  if (*found) app.CustomUserDataConfig = std::move(custom);
  return {};
}

// ---- sync ----

Result<void> WriteSync(FileSystem& fs, const std::string& root, const Sync& sync) {
  return MarshalJSONToFile(fs, JoinPath(root, "sync"), "config.json", sync);
}

Result<void> ReadSync(FileSystem& fs, const std::string& root, App& app) {
  Sync sync;
  auto found = readOptional(fs, JoinPath(root, "sync", "config.json"), sync);
  if (!found) return Fail(Errorf("could not read sync config file: %w", found.error()));
  // Unlike most readers, a missing sync file resets app.Sync to a default Sync instead of leaving
  // it as it was.
  app.Sync = *found ? std::move(sync) : Sync{};
  return {};
}

// ---- list directories ----

Result<void> WriteValues(FileSystem& fs, const std::string& root, const std::vector<Value>& values) {
  return MarshalJSONToDirectory<Value>(fs, JoinPath(root, "values"), values, nameFile<Value>);
}

// The whole vector is replaced by the elements of the directory. Each element must sit in a file
// named "<Name>.json".
Result<void> ReadValues(FileSystem& fs, const std::string& root, App& app) {
  auto values = UnmarshalJSONFromDirectory<Value>(
      fs, JoinPath(root, "values"),
      nameCheck<Value>("file name '%s' does not match value name '%s', expected '%s'"));
  if (!values) return Fail(Errorf("could not read values: %w", values.error()));
  app.Values = std::move(*values);
  return {};
}

Result<void> WriteTriggers(FileSystem& fs, const std::string& root, const std::vector<Trigger>& triggers) {
  return MarshalJSONToDirectory<Trigger>(fs, JoinPath(root, "triggers"), triggers, nameFile<Trigger>);
}

Result<void> ReadTriggers(FileSystem& fs, const std::string& root, App& app) {
  auto triggers = UnmarshalJSONFromDirectory<Trigger>(
      fs, JoinPath(root, "triggers"),
      nameCheck<Trigger>("file name '%s' does not match trigger name '%s', expected '%s'"));
  if (!triggers) return Fail(Errorf("could not read triggers: %w", triggers.error()));
  app.Triggers = std::move(*triggers);
  return {};
}

Result<void> WriteLogForwarders(FileSystem& fs, const std::string& root,
                                const std::vector<LogForwarder>& forwarders) {
  return MarshalJSONToDirectory<LogForwarder>(fs, JoinPath(root, "log_forwarders"), forwarders,
                                              nameFile<LogForwarder>);
}

Result<void> ReadLogForwarders(FileSystem& fs, const std::string& root, App& app) {
  auto forwarders = UnmarshalJSONFromDirectory<LogForwarder>(
      fs, JoinPath(root, "log_forwarders"),
      nameCheck<LogForwarder>("file name '%s' does not match log forwarder name '%s', expected '%s'"));
  // This error is passed on without the added context the other list readers give.
  if (!forwarders) return Fail(forwarders.error());
  app.LogForwarders = std::move(*forwarders);
  return {};
}

// ---- environments ----

namespace {
// Pairs each environment's file name with a pointer to its member of Environments, so one table
// drives both writing and reading.
struct envFile {
  const char* file;
  EnvironmentValues Environments::*member;
};
// In the order they are written.
constexpr envFile kEnvFiles[] = {
    {"development.json", &Environments::Development}, {"qa.json", &Environments::QA},
    {"production.json", &Environments::Production},   {"testing.json", &Environments::Testing},
    {"no-environment.json", &Environments::None},
};
}  // namespace

Result<void> WriteEnvironments(FileSystem& fs, const std::string& root, const Environments& envs) {
  std::string dir = JoinPath(root, "environments");
  for (const envFile& e : kEnvFiles) {
    // The first failed write stops the loop. Files written before it stay on disk.
    if (auto r = MarshalJSONToFile(fs, dir, e.file, envs.*(e.member)); !r) return r;
  }
  return {};
}

Result<void> ReadEnvironments(FileSystem& fs, const std::string& root, App& app) {
  std::string dir = JoinPath(root, "environments");
  auto entries = fs.ReadDir(dir);
  // Any ReadDir error, not only NotFound, counts the same as an empty directory. Each environment
  // then gets Values.emplace() and no file is read.
  if (!entries || entries->empty()) {
    for (const envFile& e : kEnvFiles) (app.Environments.*(e.member)).Values.emplace();
    return {};
  }
  // Otherwise every environment is overwritten: a missing file assigns a default-constructed
  // EnvironmentValues.
  for (const envFile& e : kEnvFiles) {
    EnvironmentValues values;
    auto found = readOptional(fs, JoinPath(dir, e.file), values);
    if (!found) return Fail(found.error());
    app.Environments.*(e.member) = std::move(values);
  }
  return {};
}

// ---- GraphQL ----

namespace {

// A type of a custom resolver in its file: plain JSON, documents with sorted keys.
struct plainType {
  // Non-owning pointer; the value must outlive the Encode call.
  const xjson::Value* value;
};

// The copy is marshalled with extended JSON turned off, then parsed again and written as an
// Object. Failing to marshal or to parse writes null, not an error, so the resolver file still
// gets written.
void Encode(JsonWriter& w, const plainType& t) {
  xjson::Value plain = *t.value;
  plain.Options.DisableExtended = true;
  auto text = plain.MarshalJSON();
  if (!text) {
    w.Null();
    return;
  }
  auto node = ParseJson(*text);
  if (!node) {
    w.Null();
    return;
  }
  appconfig::Encode(w, ToObject(*node));
}

// Custom resolver files keep their own member order, with the formats before the types.
struct customResolverFile {
  const CustomResolver* r;
};

// Members go in a fixed order: on_type, field_name, function_name, then each format if non-empty,
// then each type if present.
void Encode(JsonWriter& w, const customResolverFile& f) {
  const CustomResolver& r = *f.r;
  w.BeginObject();
  w.Key("on_type");
  w.String(r.OnType);
  w.Key("field_name");
  w.String(r.FieldName);
  w.Key("function_name");
  w.String(r.FunctionName);
  if (!r.InputTypeFormat.empty()) {
    w.Key("input_type_format");
    w.String(r.InputTypeFormat);
  }
  if (!r.PayloadTypeFormat.empty()) {
    w.Key("payload_type_format");
    w.String(r.PayloadTypeFormat);
  }
  if (r.InputType) {
    w.Key("input_type");
    Encode(w, plainType{&*r.InputType});
  }
  if (r.PayloadType) {
    w.Key("payload_type");
    Encode(w, plainType{&*r.PayloadType});
  }
  w.EndObject();
}

}  // namespace

// Only OnType is lowercased: OnType "Query" with FieldName "getUser" gives "query_getUser.json".
std::string FormatCustomResolverFileName(const CustomResolver& resolver) {
  return Sprintf("%s_%s%s", AsciiLower(resolver.OnType), resolver.FieldName, ".json");
}

Result<void> WriteGraphQL(FileSystem& fs, const std::string& root, const GraphQL& graphql) {
  std::string dir = JoinPath(root, "graphql");
  // config.json is always written. validation_settings.json is written only when settings are
  // present.
  if (auto r = MarshalJSONToFile(fs, dir, "config.json", graphql.Config); !r) return r;
  if (graphql.ValidationSettings) {
    if (auto r = MarshalJSONToFile(fs, dir, "validation_settings.json", *graphql.ValidationSettings); !r) {
      return r;
    }
  }
  std::string resolvers = JoinPath(dir, "custom_resolvers");
  // The directory is created even when there are no resolvers, so an empty custom_resolvers
  // directory exists.
  if (auto r = fs.MkdirAll(resolvers, kDirMode); !r) return r;
  for (const CustomResolver& resolver : graphql.CustomResolvers) {
    // The file name comes from resolver data, so the path goes through JoinInside. An error from
    // it stops the write.
    auto path = JoinInside(resolvers, FormatCustomResolverFileName(resolver));
    if (!path) return Fail(path.error());
    JsonWriter w;
    Encode(w, customResolverFile{&resolver});
    // Written with fs.WriteFile directly, because customResolverFile's encoder fixes the member
    // order.
    if (auto r = fs.WriteFile(*path, w.Finish(), kFileMode); !r) return r;
  }
  return {};
}

Result<void> ReadGraphQL(FileSystem& fs, const std::string& root, App& app) {
  std::string dir = JoinPath(root, "graphql");
  GraphQL graphql;
  auto found = readOptional(fs, JoinPath(dir, "config.json"), graphql.Config);
  if (!found) return Fail(Errorf("could not read graphql config file: %w", found.error()));
  // The App's GraphQL is left untouched.
  if (!*found) return {};  // no GraphQL at all; stray resolvers are not read

  ValidationSettings settings;
  found = readOptional(fs, JoinPath(dir, "validation_settings.json"), settings);
  if (!found) return Fail(Errorf("could not read graphql validation settings: %w", found.error()));
  if (*found) graphql.ValidationSettings = std::move(settings);

  auto resolvers = UnmarshalJSONFromDirectory<CustomResolver>(
      fs, JoinPath(dir, "custom_resolvers"),
      [](const CustomResolver& r, const std::string& file) -> Result<void> {
        // The same name rule as the writer, so written resolvers pass on reading.
        std::string expected = FormatCustomResolverFileName(r);
        if (file != expected) {
          return Fail(
              Errorf("file name '%s' does not match custom resolver type '%s' and name '%s', expected '%s'",
                     file, AsciiLower(r.OnType), r.FieldName, expected));
        }
        return {};
      });
  if (!resolvers) return Fail(Errorf("could not read graphql custom resolvers: %w", resolvers.error()));
  graphql.CustomResolvers = std::move(*resolvers);
  // GraphQL is set only once every file has been read, so a failure leaves the App's GraphQL as it
  // was.
  app.GraphQL = std::move(graphql);
  return {};
}

// ---- single files ----

Result<void> WriteHosting(FileSystem& fs, const std::string& root, const Hosting& hosting) {
  return MarshalJSONToFile(fs, JoinPath(root, "hosting"), "config.json", hosting);
}

Result<void> ReadHosting(FileSystem& fs, const std::string& root, App& app) {
  Hosting hosting;
  auto found = readOptional(fs, JoinPath(root, "hosting", "config.json"), hosting);
  if (!found) return Fail(Errorf("could not read hosting config file: %w", found.error()));
  if (*found) app.Hosting = std::move(hosting);
  return {};
}

Result<void> WriteEndpoints(FileSystem& fs, const std::string& root, const std::string& dir,
                            const std::vector<Endpoint>& endpoints) {
  return MarshalJSONToFile(fs, JoinPath(root, dir), "config.json", endpoints);
}

Result<void> ReadEndpoints(FileSystem& fs, const std::string& root, const std::string& dir, App& app) {
  std::vector<Endpoint> endpoints;
  auto found = readOptional(fs, JoinPath(root, dir, "config.json"), endpoints);
  if (!found) return Fail(Errorf("could not read endpoints config file: %w", found.error()));
  if (*found) {
    app.Endpoints = std::move(endpoints);
  } else {
    // A missing file clears the endpoints, so absent stays different from an empty list.
    app.Endpoints.reset();
  }
  return {};
}

Result<void> WriteDataAPIConfig(FileSystem& fs, const std::string& root, const std::string& file,
                                const DataAPIConfig& config) {
  // `file` may hold subdirectories. Root "/app" with file "data_api/config.json" splits into
  // directory "/app/data_api" and name "config.json", the two parts MarshalJSONToFile takes.
  std::string path = JoinPath(root, file);
  return MarshalJSONToFile(fs, DirName(path), BaseName(path), config);
}

Result<void> ReadDataAPIConfig(FileSystem& fs, const std::string& root, const std::string& file, App& app) {
  DataAPIConfig config;
  auto found = readOptional(fs, JoinPath(root, file), config);
  if (!found) return Fail(Errorf("could not read data api config file: %w", found.error()));
  if (*found) app.DataAPIConfig = std::move(config);
  return {};
}

// ---- data sources and schemas ----

Result<void> WriteDataSourcesAndSchemas(FileSystem& fs, const std::vector<DataSource>& dataSources,
                                        const std::vector<DataSourceSchema>& schemas, const Meta& meta,
                                        UriToSecret uriToSecret) {
  // Unlike the other writers, the root comes from meta.RootDir.
  std::string base = JoinPath(meta.RootDir, "data_sources");
  if (auto r = fs.MkdirAll(base, kDirMode); !r) return r;
  for (const DataSource& ds : dataSources) {
    auto dir = JoinInside(base, ds.Name);
    if (!dir) return Fail(dir.error());
    if (auto r = fs.MkdirAll(*dir, kDirMode); !r) return r;

    // Only the ServiceConfig part of the data source is copied, so moving the uri changes nothing
    // in `ds`. Rules and the default rule are written separately.
    ServiceConfig config = static_cast<const ServiceConfig&>(ds);
    // Only applies with kYes, type "ostrel" and an object Config that has "uri". Config
    // {"uri":"u","x":1} becomes Config {} and SecretConfig {"uri":"u"}. Every other key of Config
    // and any earlier SecretConfig are replaced.
    if (uriToSecret == UriToSecret::kYes && ds.Type == "ostrel" && config.Config.is_object() &&
        config.Config.contains("uri")) {
      // The older layout keeps a cluster's connection string only among the secrets.
      Object secret = Object::object();
      secret["uri"] = config.Config["uri"];
      config.Config = Object::object();
      config.SecretConfig = std::move(secret);
    }
    if (auto r = MarshalJSONToFile(fs, *dir, "config.json", config); !r) return r;
    if (ds.DefaultRule) {
      if (auto r = MarshalJSONToFile(fs, *dir, "default_rule.json", *ds.DefaultRule); !r) return r;
    }
    for (const DataSourceNamespaceRule& rule : ds.Rules) {
      // Files already written for this and earlier data sources stay on disk when this error
      // returns.
      if (rule.Database.empty() || rule.Collection.empty()) {
        return Fail(
            Error("invalid rule namespace: rule database and collection references cannot be empty strings"));
      }
      // Database and collection become two nested directories, the layout
      // ReadDataSourcesAndSchemas walks.
      auto nsDir = JoinInside(*dir, rule.Database + "/" + rule.Collection);
      if (!nsDir) return Fail(nsDir.error());
      if (auto r = MarshalJSONToFile(fs, *nsDir, "rules.json", rule); !r) return r;
    }
    // Every schema is checked against every data source. A schema whose DataSource matches no data
    // source in the list is never written.
    for (const DataSourceSchema& schema : schemas) {
      if (schema.Metadata.DataSource != ds.Name) continue;
      if (schema.Metadata.Database.empty() || schema.Metadata.Collection.empty()) {
        return Fail(Error(
            "invalid schema namespace: schema database and collection references cannot be empty strings"));
      }
      auto nsDir = JoinInside(*dir, schema.Metadata.Database + "/" + schema.Metadata.Collection);
      if (!nsDir) return Fail(nsDir.error());
      if (auto r = MarshalJSONToFile(fs, *nsDir, "schema.json", schema.Schema); !r) return r;
      // relationships.json is written only when there are relationships. schema.json is written
      // even for an empty schema.
      if (!schema.Relationships.empty()) {
        if (auto r = MarshalJSONToFile(fs, *nsDir, "relationships.json", schema.Relationships); !r) return r;
      }
    }
  }
  return {};
}

Result<DataSourcesAndSchemas> ReadDataSourcesAndSchemas(FileSystem& fs, const std::string& dataSourcesPath) {
  DataSourcesAndSchemas out;
  auto entries = fs.ReadDir(dataSourcesPath);
  if (!entries) {
    // A missing data_sources directory means no data sources and no schemas.
    if (IsNotFound(entries.error())) return out;
    return Fail(entries.error());
  }
  for (const DirEntry& e : *entries) {
    // Loose files at this level are ignored. Each directory is read as one data source.
    if (!e.IsDir()) continue;
    std::string dir = JoinPath(dataSourcesPath, e.name);
    DataSource ds;
    // Unlike the other files, config.json is required: a data source directory without it fails
    // the whole read.
    if (auto r = UnmarshalJSONFromFile(fs, JoinPath(dir, "config.json"), ds); !r) {
      return Fail(Errorf("could not read config file for data source '%s': %w", e.name, r.error()));
    }
    DataSourceRule defaultRule;
    auto found = readOptional(fs, JoinPath(dir, "default_rule.json"), defaultRule);
    if (!found) {
      return Fail(
          Errorf("could not read default rules file for data source '%s': %w", e.name, found.error()));
    }
    if (*found) ds.DefaultRule = std::move(defaultRule);

    // The data source directory is listed again to find databases. Its own files, such as
    // config.json, are skipped as non-directories.
    auto databases = fs.ReadDir(dir);
    if (!databases) return Fail(databases.error());
    for (const DirEntry& db : *databases) {
      if (!db.IsDir()) continue;
      std::string dbDir = JoinPath(dir, db.name);
      auto collections = fs.ReadDir(dbDir);
      if (!collections) return Fail(collections.error());
      for (const DirEntry& coll : *collections) {
        if (!coll.IsDir()) continue;
        std::string collDir = JoinPath(dbDir, coll.name);

        DataSourceSchema schema;
        auto hasSchema = readOptional(fs, JoinPath(collDir, "schema.json"), schema.Schema);
        if (!hasSchema) {
          return Fail(
              Errorf("could not read schema file for database collection '%s' for data source '%s': %w",
                     collDir, ds.Name, hasSchema.error()));
        }
        auto hasRelationships =
            readOptional(fs, JoinPath(collDir, "relationships.json"), schema.Relationships);
        if (!hasRelationships) {
          return Fail(Errorf(
              "could not read relationships file for database collection '%s' for data source '%s': %w",
              collDir, ds.Name, hasRelationships.error()));
        }
        // A schema is recorded when either file exists. Its metadata comes from the directory
        // names, not from the files.
        if (*hasSchema || *hasRelationships) {
          schema.Metadata = {ds.Name, db.name, coll.name};
          out.Schemas.push_back(std::move(schema));
        }

        DataSourceNamespaceRule rule;
        auto hasRule = readOptional(fs, JoinPath(collDir, "rules.json"), rule);
        if (!hasRule) {
          return Fail(
              Errorf("could not read rules file for database collection '%s' for data source '%s': %w",
                     collDir, ds.Name, hasRule.error()));
        }
        // The directories name the namespace, whatever the file says.
        rule.Database = db.name;
        rule.Collection = coll.name;
        // A rules.json with neither filters nor roles is dropped, so such a rule does not read
        // back.
        if (*hasRule && (!rule.Filters.empty() || !rule.Roles.empty())) ds.Rules.push_back(std::move(rule));
      }
    }
    // Data sources are listed in ReadDir's name order.
    out.DataSources.push_back(std::move(ds));
  }
  return out;
}

}  // namespace tessary::appconfig::areas
