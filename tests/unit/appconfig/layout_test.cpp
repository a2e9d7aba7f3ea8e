// Area rules of the two layouts: file-name checks, data source storage, services, GraphQL,
// environments and what each layout leaves out.
#include "appconfig/io/v20210101/layout.h"

#include <gtest/gtest.h>

#include "appconfig/io/tree.h"
#include "appconfig/io/v20230101/layout.h"
#include "fixture.h"

namespace tessary::appconfig {
namespace {

using testing::O;
using testing::X;

// Creates the parent directories with kDirMode before writing the file with kFileMode. An ASSERT
// inside this void helper returns only from the helper, so a failed write marks the test failed
// while the caller goes on.
void put(MemoryFileSystem& fs, const std::string& path, std::string_view text) {
  ASSERT_TRUE(fs.MkdirAll(DirName(path), kDirMode));
  ASSERT_TRUE(fs.WriteFile(path, text, kFileMode));
}

// The write tests pass this Meta so that every file they produce lands under /app, as the expected
// paths such as /app/data_sources/... show.
Meta rootMeta(int version) {
  Meta m;
  m.ConfigVersion = version;
  m.RootDir = "/app";
  return m;
}

// A minimal tree of the given layout under /app.
void minimalTree(MemoryFileSystem& fs, int version) {
  // The newer layout's root is root_config.json with name, provider_region and deployment_model,
  // while the older one's is tavin_config.json carrying its own config_version; both trees also
  // get .kiv/meta.json with the same number.
  if (version == kConfigVersion20230101) {
    put(fs, "/app/root_config.json", R"({"name":"a","provider_region":"r","deployment_model":"GLOBAL"})");
  } else {
    put(fs, "/app/tavin_config.json", R"({"config_version":20210101,"name":"a"})");
  }
  // For version 20210101 this writes {"config_version":20210101}.
  put(fs, "/app/.kiv/meta.json", Sprintf(R"({"config_version":%d})", version));
}

// Each case adds one file whose name disagrees with the name inside it; the read must fail with
// that message behind the layout prefix. The log forwarder message carries no "could not read ..."
// context of its own.
TEST(Layouts, FileNameChecksOfListDirectories) {
  struct Case {
    const char* path;
    const char* text;
    const char* message;
  };
  const Case kCases[] = {
      {"/app/values/key.json", R"({"name":"apiKey","value":"x"})",
       "could not read values: file name 'key.json' does not match value name 'apiKey', expected "
       "'apiKey.json'"},
      {"/app/triggers/t.json", R"({"name":"other"})",
       "could not read triggers: file name 't.json' does not match trigger name 'other', expected "
       "'other.json'"},
      {"/app/log_forwarders/f.json", R"({"name":"g"})",
       "file name 'f.json' does not match log forwarder name 'g', expected 'g.json'"},
      {"/app/graphql/custom_resolvers/x.json", R"({"on_type":"Mutation","field_name":"add"})",
       "could not read graphql custom resolvers: file name 'x.json' does not match custom resolver type "
       "'mutation' and name 'add', expected 'mutation_add.json'"},
  };
  // Both layouts share the checks and the wording; only the prefix differs, e.g. "failed to read
  // local v20230101 app structure: ...".
  for (int version : {kConfigVersion20210101, kConfigVersion20230101}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(c.path);
      MemoryFileSystem fs;
      minimalTree(fs, version);
      // Without graphql/config.json the GraphQL area is read as absent (see
      // GraphQLWithoutConfigIsAbsent), so the resolver case would not fail. The expected resolver
      // file name lowercases on_type and joins it to field_name: Mutation and add give
      // mutation_add.json.
      put(fs, "/app/graphql/config.json", "{}");
      put(fs, c.path, c.text);
      auto got = ReadAppFromFS(fs, "/app");
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(),
                Sprintf("failed to read local v%d app structure: %s", version, c.message));
    }
  }
}

// In the older layout uri leaves config for secret_config and clusterName is not written at all,
// leaving config {}. The newer layout keeps both in config, written in key order, clusterName
// before uri.
TEST(Layouts, OstrelUriMovesToSecretsOnlyInTheOlderLayout) {
  DataSource ds;
  ds.Name = "ostrel-vellor";
  ds.Type = "ostrel";
  ds.Config = O(R"({"uri":"ostrel://h","clusterName":"C"})");
  ds.Version = 1;
  MemoryFileSystem fs;
  ASSERT_TRUE(v20210101::WriteDataSourcesAndSchemas(fs, {ds}, {}, rootMeta(kConfigVersion20210101)));
  EXPECT_EQ(*fs.ReadFile("/app/data_sources/ostrel-vellor/config.json"),
            "{\n    \"name\": \"ostrel-vellor\",\n    \"type\": \"ostrel\",\n    \"config\": {},\n"
            "    \"secret_config\": {\n        \"uri\": \"ostrel://h\"\n    },\n    \"version\": 1\n}\n");

  MemoryFileSystem newer;
  ASSERT_TRUE(v20230101::WriteDataSourcesAndSchemas(newer, {ds}, {}, rootMeta(kConfigVersion20230101)));
  EXPECT_EQ(
      *newer.ReadFile("/app/data_sources/ostrel-vellor/config.json"),
      "{\n    \"name\": \"ostrel-vellor\",\n    \"type\": \"ostrel\",\n    \"config\": {\n"
      "        \"clusterName\": \"C\",\n        \"uri\": \"ostrel://h\"\n    },\n    \"version\": 1\n}\n");
}

TEST(Layouts, EmptyNamespacesStopTheWrite) {
  DataSource ds;
  ds.Name = "db";
  ds.Rules = {DataSourceNamespaceRule{}};
  ds.Rules[0].Database = "d";
  MemoryFileSystem fs;
  auto r = v20230101::WriteDataSourcesAndSchemas(fs, {ds}, {}, rootMeta(kConfigVersion20230101));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(),
            "invalid rule namespace: rule database and collection references cannot be empty strings");
  EXPECT_TRUE(fs.ReadFile("/app/data_sources/db/config.json"));

  DataSource plain;
  plain.Name = "db";
  DataSourceSchema schema;
  schema.Metadata = {"db", "", "c"};
  auto s = v20230101::WriteDataSourcesAndSchemas(fs, {plain}, {schema}, rootMeta(kConfigVersion20230101));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(),
            "invalid schema namespace: schema database and collection references cannot be empty strings");
}

// The tree is /ds/<source>/<database>/<collection>/. Files other than the known JSON files are
// skipped, the rule's namespace comes from the directory names (shop/orders) rather than the
// file's "database":"x", and a rules file with neither filters nor roles adds no rule.
TEST(Layouts, DataSourceDirectoriesOnRead) {
  MemoryFileSystem fs;
  put(fs, "/ds/c/config.json", R"({"name":"c","type":"ostrel","config":{}})");
  put(fs, "/ds/c/notes.txt", "ignored");
  put(fs, "/ds/c/shop/readme", "ignored");
  // A rules file without filters or roles is no rule; the file's own namespace is not used.
  put(fs, "/ds/c/shop/empty/rules.json", R"({"database":"x","collection":"y"})");
  put(fs, "/ds/c/shop/orders/rules.json", R"({"database":"x","roles":[{"name":"r","apply_when":{}}]})");
  put(fs, "/ds/c/shop/rel/relationships.json",
      R"({"k":{"ref":"r","source_key":"s","foreign_key":"f","is_list":true}})");
  std::vector<DataSource> sources;
  std::vector<DataSourceSchema> schemas;
  ASSERT_TRUE(v20230101::ReadDataSourcesAndSchemas(fs, "/ds", sources, schemas));
  ASSERT_EQ(sources.size(), 1u);
  ASSERT_EQ(sources[0].Rules.size(), 1u);
  EXPECT_EQ(sources[0].Rules[0].Database, "shop");
  EXPECT_EQ(sources[0].Rules[0].Collection, "orders");
  ASSERT_EQ(schemas.size(), 1u);  // relationships alone make a schema
  EXPECT_EQ(schemas[0].Metadata, (DataSourceSchemaMetadata{"c", "shop", "rel"}));
  // is_list in relationships.json is read into IsCollection.
  EXPECT_TRUE(schemas[0].Relationships.at("k").IsCollection);

  // A source directory without config.json fails the whole read and names the missing path.
  put(fs, "/ds/d/other.json", "{}");
  auto r = v20230101::ReadDataSourcesAndSchemas(fs, "/ds", sources, schemas);
  ASSERT_FALSE(r);
  EXPECT_EQ(
      r.error().Message(),
      "could not read config file for data source 'd': open /ds/d/config.json: no such file or directory");

  // schema.json is read as Extended JSON, so a malformed $oid fails with the schema file's path in
  // the message.
  MemoryFileSystem broken;
  put(broken, "/ds/c/config.json", R"({"name":"c"})");
  put(broken, "/ds/c/db/coll/schema.json", R"({"x":{"$oid":"nothex"}})");
  auto b = v20230101::ReadDataSourcesAndSchemas(broken, "/ds", sources, schemas);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().Message(),
            "could not read schema file for database collection '/ds/c/db/coll' for data source 'c': "
            "/ds/c/db/coll/schema.json: expected $oid field to contain 24 hexadecimal characters");
}

// In the older layout a service directory must match its service name, a webhook directory must
// match its webhook name and must hold source.js, and a rule file must match its rule name.
// http_endpoints directories are checked with the same service message.
TEST(Layouts, ServicesOfTheOlderLayout) {
  struct Case {
    const char* path;
    const char* text;
    const char* message;
  };
  const Case kCases[] = {
      {"/app/services/notifier/config.json", R"({"name":"chat","type":"http"})",
       "could not read config file for service 'chat': directory name 'notifier' does not match service "
       "name"},
      {"/app/services/notifier/incoming_webhooks/in/config.json", R"({"name":"out"})",
       "could not read webhook configs for service 'notifier': could not read config file for webhook name "
       "'out': "
       "directory name 'in' does not match incoming webhook name"},
      {"/app/services/notifier/incoming_webhooks/in/config.json", R"({"name":"in"})",
       "could not read webhook configs for service 'notifier': could not read source js file for webhook "
       "name 'in': "
       "open /app/services/notifier/incoming_webhooks/in/source.js: no such file or directory"},
      {"/app/services/notifier/rules/r.json", R"({"name":"q","actions":[],"when":{}})",
       "could not read rules for service 'notifier': file name 'r.json' does not match rule name 'q', "
       "expected 'q.json'"},
      {"/app/http_endpoints/h/config.json", R"({"name":"x"})",
       "could not read config file for service 'x': directory name 'h' does not match service name"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    MemoryFileSystem fs;
    minimalTree(fs, kConfigVersion20210101);
    // Cases nested under notifier first get a matching notifier config.json, so that the error
    // comes from the nested file rather than from the service itself.
    if (std::string(c.path).starts_with("/app/services/notifier/") &&
        std::string(c.path) != "/app/services/notifier/config.json") {
      put(fs, "/app/services/notifier/config.json", R"({"name":"notifier","type":"http"})");
    }
    put(fs, c.path, c.text);
    auto got = ReadAppFromFS(fs, "/app");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), Sprintf("failed to read local v20210101 app structure: %s", c.message));
  }
}

// Webhook source.js files are written executable (0755) in both service areas, while their
// config.json and ordinary function files keep kFileMode.
TEST(Layouts, WebhookSourcesAreExecutable) {
  App app = testing::RichApp(testing::WithServices::kYes);
  MemoryFileSystem fs;
  ASSERT_TRUE(WriteAppToFS(fs, rootMeta(kConfigVersion20210101), app));
  EXPECT_EQ(*fs.Mode("/app/services/notifier/incoming_webhooks/incoming/source.js"), 0755u);
  EXPECT_EQ(*fs.Mode("/app/http_endpoints/legacyHttp/incoming_webhooks/hook/source.js"), 0755u);
  EXPECT_EQ(*fs.Mode("/app/services/notifier/incoming_webhooks/incoming/config.json"), kFileMode);
  EXPECT_EQ(*fs.Mode("/app/functions/hello.js"), kFileMode);
  EXPECT_TRUE(fs.ReadFile("/app/services/notifier/rules/allowPost.json"));

  // The newer layout holds no services at all.
  MemoryFileSystem newer;
  // Writing the same app with services in the newer layout creates neither services directory, and
  // reading it back gives no external or HTTP services at all.
  ASSERT_TRUE(WriteAppToFS(newer, rootMeta(kConfigVersion20230101), app));
  EXPECT_FALSE(newer.DirExists("/app/services"));
  EXPECT_FALSE(newer.DirExists("/app/http_endpoints"));
  auto back = ReadAppFromFS(newer, "/app");
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_FALSE(back->app.ExternalServices);
  EXPECT_FALSE(back->app.HTTPServices);
}

// A resolver file with no graphql/config.json beside it raises no error; the whole GraphQL area
// simply reads as absent.
TEST(Layouts, GraphQLWithoutConfigIsAbsent) {
  MemoryFileSystem fs;
  minimalTree(fs, kConfigVersion20230101);
  put(fs, "/app/graphql/custom_resolvers/query_x.json", R"({"on_type":"Query","field_name":"x"})");
  auto got = ReadAppFromFS(fs, "/app");
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_FALSE(got->app.GraphQL);
}

// With no environments directory all five environments come back with present, empty value maps.
// Once a single environment file exists, only that environment has values and the other four have
// none.
TEST(Layouts, Environments) {
  {
    MemoryFileSystem fs;
    minimalTree(fs, kConfigVersion20230101);
    auto got = ReadAppFromFS(fs, "/app");
    ASSERT_TRUE(got);
    const Environments& e = got->app.Environments;
    for (const EnvironmentValues* v : {&e.None, &e.Testing, &e.Development, &e.QA, &e.Production}) {
      ASSERT_TRUE(v->Values);
      EXPECT_TRUE(v->Values->empty());
    }
  }
  {
    MemoryFileSystem fs;
    minimalTree(fs, kConfigVersion20230101);
    put(fs, "/app/environments/qa.json", R"({"values":{"k":"v"}})");
    auto got = ReadAppFromFS(fs, "/app");
    ASSERT_TRUE(got);
    const Environments& e = got->app.Environments;
    ASSERT_TRUE(e.QA.Values);
    EXPECT_EQ(e.QA.Values->at("k"), X(R"("v")"));
    for (const EnvironmentValues* v : {&e.None, &e.Testing, &e.Development, &e.Production}) {
      EXPECT_FALSE(v->Values);
    }
  }
}

// providers.json is an object keyed by provider name, so two providers named "p" leave one entry,
// the later one (type "second"); disabled is written even when false. custom_user_data.json is
// written with enabled false although the app sets nothing.
TEST(Layouts, AuthProvidersAreKeyedByName) {
  App app;
  app.AuthProviderConfigs = {AuthProviderConfig{.Name = "p", .Type = "first"},
                             AuthProviderConfig{.Name = "p", .Type = "second"}};
  MemoryFileSystem fs;
  ASSERT_TRUE(WriteAppToFS(fs, rootMeta(kConfigVersion20230101), app));
  EXPECT_EQ(*fs.ReadFile("/app/auth/providers.json"),
            "{\n    \"p\": {\n        \"name\": \"p\",\n        \"type\": \"second\",\n"
            "        \"disabled\": false\n    }\n}\n");
  EXPECT_EQ(*fs.ReadFile("/app/auth/custom_user_data.json"), "{\n    \"enabled\": false\n}\n");
}

// No .kiv/meta.json is written, yet the tree still reads as the newer layout. The Data API
// settings come from gen_endpoints_config.json, and data_api_config.json is not used: its
// "ignored" version never appears.
TEST(Layouts, RootConfigOfTheNewerLayout) {
  MemoryFileSystem fs;
  put(fs, "/app/root_config.json", R"({"name":"a","provider_region":"r"})");
  put(fs, "/app/https_endpoints/gen_endpoints_config.json", R"({"versions":["v1"],"return_type":"JSON"})");
  put(fs, "/app/https_endpoints/data_api_config.json", R"({"versions":["ignored"]})");
  auto got = ReadAppFromFS(fs, "/app");
  ASSERT_TRUE(got) << got.error().Message();
  ASSERT_TRUE(got->app.DataAPIConfig);
  EXPECT_EQ(got->app.DataAPIConfig->Versions, std::vector<std::string>{"v1"});
  EXPECT_EQ(got->app.DataAPIConfig->ReturnType, "JSON");

  MemoryFileSystem out;
  // The meta returned by the read drives the write and yields root_config.json. A deployment_model
  // missing on read is written back as an empty string.
  ASSERT_TRUE(WriteAppToFS(out, got->meta, got->app));
  EXPECT_EQ(*out.ReadFile("/app/root_config.json"),
            "{\n    \"name\": \"a\",\n    \"provider_region\": \"r\",\n    \"deployment_model\": \"\"\n}\n");
}

}  // namespace
}  // namespace tessary::appconfig
