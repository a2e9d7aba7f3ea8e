// Whole-tree round trips: writing an app, reading it back and writing it again must give the
// same bytes, in memory and on disk, for both layouts.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "appconfig/io/tree.h"
#include "fixture.h"
#include "support/process.h"

namespace tessary::appconfig {
namespace {

using testing::RichApp;
using testing::WithServices;

// Each layout is paired with the app contents that select it: services need the 20210101 layout.
struct LayoutCase {
  const char* name;
  int version;
  WithServices services;
};
const LayoutCase kLayouts[] = {
    {"v20230101", kConfigVersion20230101, WithServices::kNo},
    {"v20210101", kConfigVersion20210101, WithServices::kYes},
};

// Gives fixed metadata, so a read can be compared with it directly. Version 0 leaves the choice to
// WriteAppToFS, which gives 20230101 for an app without services and 20210101 for one with them.
Meta metaFor(int version, const std::string& root) {
  Meta m;
  m.ConfigVersion = version;
  m.AppID = "64b0c0ffee0123456789abcd";
  m.GroupID = "5e4d3c2b1a0f9e8d7c6b5a49";
  m.ClientAppID = "resume-app-abcde";
  m.LastPulled = 1700000000;
  m.RootDir = root;
  return m;
}

// Takes the vector by value and returns a sorted copy. It is used to compare lists that the reader
// returns ordered by that key.
template <class T, class Key>
std::vector<T> sortedBy(std::vector<T> v, Key key) {
  std::sort(v.begin(), v.end(), [&](const T& a, const T& b) { return key(a) < key(b); });
  return v;
}

// Every regular file under `root` as relative path -> bytes.
std::map<std::string, std::string> diskFiles(const std::string& root) {
  std::map<std::string, std::string> out;
  // Keys are paths relative to root, so two trees written at different roots compare equal. The
  // iterator throws if root does not exist.
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    // Directories are skipped; only file contents take part in the comparison.
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    out[std::filesystem::relative(e.path(), root).string()] = ss.str();
  }
  return out;
}

std::map<std::string, std::string> memFiles(MemoryFileSystem& fs, const std::string& root) {
  std::map<std::string, std::string> out;
  for (auto& [path, data] : fs.Files()) {
    // Requiring root plus a slash keeps sibling paths such as /work/appx out. For example,
    // /work/app/values/x.json becomes values/x.json.
    if (path.starts_with(root + "/")) out[path.substr(root.size() + 1)] = data;
  }
  return out;
}

// The second write starts from what was read, not from RichApp, so both the bytes and the re-read
// app must be stable after one pass.
TEST(RoundTrip, InMemoryRewriteGivesTheSameBytes) {
  for (const LayoutCase& c : kLayouts) {
    SCOPED_TRACE(c.name);
    App app = RichApp(c.services);
    MemoryFileSystem first;
    ASSERT_TRUE(WriteAppToFS(first, metaFor(c.version, "/work/app"), app));
    auto firstFiles = memFiles(first, "/work/app");

    // Start below the root: the reader finds it by walking up.
    auto read = ReadAppFromFS(first, "/work/app/functions/utils");
    ASSERT_TRUE(read) << read.error().Message();
    // The metadata must come back in full, including ClientAppID and LastPulled.
    EXPECT_EQ(read->meta, metaFor(c.version, "/work/app"));

    MemoryFileSystem second;
    ASSERT_TRUE(WriteAppToFS(second, read->meta, read->app));
    EXPECT_EQ(memFiles(second, "/work/app"), firstFiles);

    auto again = ReadAppFromFS(second, "/work/app");
    ASSERT_TRUE(again) << again.error().Message();
    EXPECT_EQ(again->app, read->app);
  }
}

// Only RootDir changes between the two writes, so any difference in the trees comes from the
// read-then-write pass.
TEST(RoundTrip, OnDiskRewriteGivesTheSameBytes) {
  for (const LayoutCase& c : kLayouts) {
    SCOPED_TRACE(c.name);
    tessary::testing::TempDir tmp;
    OSFileSystem fs;
    std::string a = tmp.Join("a");
    std::string b = tmp.Join("b");
    ASSERT_TRUE(WriteAppToFS(fs, metaFor(c.version, a), RichApp(c.services)));
    auto read = ReadAppFromFS(fs, a);
    ASSERT_TRUE(read) << read.error().Message();
    Meta meta = read->meta;
    meta.RootDir = b;
    ASSERT_TRUE(WriteAppToFS(fs, meta, read->app));
    auto filesA = diskFiles(a);
    // The size check guards against both trees being nearly empty, which would make the equality
    // check meaningless.
    EXPECT_GT(filesA.size(), 25u);
    EXPECT_EQ(diskFiles(b), filesA);

    // Webhook sources are executable; everything else is a plain file.
    auto mode = [](const std::string& p) {
      // Keeps only the read, write and execute bits for owner, group and others.
      return static_cast<unsigned>(std::filesystem::status(p).permissions()) & 0777;
    };
    // The umask can only be read by setting it, so it is set to 0 and restored at once. The
    // expected modes drop the umask's bits: umask 022 leaves 0644 and 0755, and umask 077 gives
    // 0600 and 0700.
    mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(mode(a + "/values/number.json"), 0644u & ~mask);
    EXPECT_EQ(mode(a + "/values"), 0755u & ~mask);
    // Webhook sources exist only in the services layout.
    if (c.services == WithServices::kYes) {
      EXPECT_EQ(mode(a + "/services/notifier/incoming_webhooks/incoming/source.js"), 0755u & ~mask);
    }
  }
}

TEST(RoundTrip, The20230101ReadGivesBackTheAppsData) {
  App app = RichApp(WithServices::kNo);
  MemoryFileSystem fs;
  // Version 0 with no services must read back as 20230101.
  ASSERT_TRUE(WriteAppToFS(fs, metaFor(0, "/app"), app));
  auto read = ReadAppFromFS(fs, "/app");
  ASSERT_TRUE(read) << read.error().Message();
  const App& got = read->app;
  EXPECT_EQ(read->meta.ConfigVersion, kConfigVersion20230101);

  // The AppConfig base is compared through a cast; the other members are compared one at a time.
  EXPECT_EQ(static_cast<const AppConfig&>(got), static_cast<const AppConfig&>(app));
  EXPECT_EQ(got.AuthProviderConfigs, app.AuthProviderConfigs);
  EXPECT_EQ(got.CustomUserDataConfig, app.CustomUserDataConfig);
  EXPECT_EQ(got.DataAPIConfig, app.DataAPIConfig);
  // Data sources, schemas, triggers and values come back ordered by name or collection, so they
  // are compared with sorted copies.
  EXPECT_EQ(got.DataSources, sortedBy(app.DataSources, [](const DataSource& d) { return d.Name; }));
  EXPECT_EQ(got.Schemas,
            sortedBy(app.Schemas, [](const DataSourceSchema& s) { return s.Metadata.Collection; }));
  EXPECT_EQ(got.Endpoints, app.Endpoints);
  EXPECT_EQ(got.Environments, app.Environments);
  EXPECT_EQ(got.Functions, app.Functions);
  EXPECT_EQ(got.Hosting, app.Hosting);
  EXPECT_EQ(got.LogForwarders, app.LogForwarders);
  EXPECT_EQ(got.Triggers, sortedBy(app.Triggers, [](const Trigger& t) { return t.Name; }));
  EXPECT_EQ(got.Sync, app.Sync);
  EXPECT_EQ(got.Values, sortedBy(app.Values, [](const Value& v) { return v.Name; }));
  // Only Config and ValidationSettings of GraphQL are compared.
  ASSERT_TRUE(got.GraphQL);
  EXPECT_EQ(got.GraphQL->Config, app.GraphQL->Config);
  EXPECT_EQ(got.GraphQL->ValidationSettings, app.GraphQL->ValidationSettings);
  EXPECT_FALSE(got.ExternalServices);
  EXPECT_FALSE(got.HTTPServices);
}

TEST(RoundTrip, The20210101ReadGivesBackServicesAndClientAppID) {
  App app = RichApp(WithServices::kYes);
  MemoryFileSystem fs;
  Meta meta = metaFor(0, "/app");
  // The file check below confirms that the services chose the 20210101 layout.
  ASSERT_TRUE(WriteAppToFS(fs, meta, app));  // services choose the older layout
  ASSERT_TRUE(fs.ReadFile("/app/tavin_config.json"));
  // Without metadata the client app id comes from the root file.
  MemoryFileSystem noMeta;
  for (auto& [path, data] : fs.Files()) {
    // Every file under .kiv is dropped, so the reader has no metadata file.
    if (path.find("/.kiv/") != std::string::npos) continue;
    ASSERT_TRUE(noMeta.MkdirAll(DirName(path), kDirMode));
    ASSERT_TRUE(noMeta.WriteFile(path, data, kFileMode));
  }
  auto read = ReadAppFromFS(noMeta, "/app");
  ASSERT_TRUE(read) << read.error().Message();
  // ClientAppID is recovered from the root file. AppID is stored only in the metadata, so it stays
  // empty.
  EXPECT_EQ(read->meta.ClientAppID, "resume-app-abcde");
  EXPECT_EQ(read->meta.ConfigVersion, kConfigVersion20210101);
  EXPECT_TRUE(read->meta.AppID.empty());
  EXPECT_EQ(read->app.ExternalServices, app.ExternalServices);
  EXPECT_EQ(read->app.HTTPServices, app.HTTPServices);
  EXPECT_EQ(read->app.Functions, app.Functions);
}

// Each file is compared byte for byte. Non-ASCII text is kept raw, while '<', '>' and '&' are
// escaped. qa's null values and production's empty object stay distinct.
TEST(RoundTrip, FilesHaveTheFileForm) {
  MemoryFileSystem fs;
  ASSERT_TRUE(WriteAppToFS(fs, metaFor(kConfigVersion20230101, "/app"), RichApp(WithServices::kNo)));
  struct Golden {
    const char* path;
    const char* text;
  };
  const Golden kGolden[] = {
      {"/app/.kiv/meta.json",
       "{\n    \"config_version\": 20230101,\n    \"app_id\": \"64b0c0ffee0123456789abcd\",\n"
       "    \"group_id\": \"5e4d3c2b1a0f9e8d7c6b5a49\",\n    \"client_app_id\": \"resume-app-abcde\",\n"
       "    \"last_pulled\": 1700000000\n}\n"},
      {"/app/root_config.json",
       "{\n    \"name\": \"résumé-app\",\n    \"provider_region\": \"aws-us-east-1\",\n"
       "    \"deployment_model\": \"GLOBAL\",\n    \"environment\": \"development\",\n"
       "    \"allowed_request_origins\": [\n        \"https://a.example\",\n        "
       "\"http://localhost:3000\"\n"
       "    ]\n}\n"},
      // A document value is plain JSON: no wrappers, key order and repeated keys kept, escapes.
      {"/app/values/plainDoc.json",
       "{\n    \"name\": \"plainDoc\",\n    \"value\": {\n        \"b\": 1,\n        \"a\": [\n"
       "            1,\n            2.5,\n            \"x\"\n        ],\n        \"b\": \"repeated\",\n"
       "        \"ü\": \"ñ\\u003c\\u003e\\u0026\"\n    },\n    \"from_secret\": false\n}\n"},
      {"/app/values/number.json",
       "{\n    \"name\": \"number\",\n    \"value\": {\n        \"$numberInt\": \"42\"\n    },\n"
       "    \"from_secret\": false\n}\n"},
      // Resolver files: formats before types, types as plain JSON with sorted keys.
      {"/app/graphql/custom_resolvers/query_getUser.json",
       "{\n    \"on_type\": \"Query\",\n    \"field_name\": \"getUser\",\n    \"function_name\": \"hello\",\n"
       "    \"input_type_format\": \"custom\",\n    \"payload_type_format\": \"scalar\",\n"
       "    \"input_type\": {\n        \"properties\": {\n            \"id\": {\n"
       "                \"type\": \"string\"\n            }\n        },\n        \"title\": \"In\",\n"
       "        \"type\": \"object\"\n    },\n    \"payload_type\": \"String\"\n}\n"},
      {"/app/environments/qa.json", "{\n    \"values\": null\n}\n"},
      {"/app/environments/production.json", "{\n    \"values\": {}\n}\n"},
      {"/app/sync/config.json",
       "{\n    \"type\": \"flexible\",\n    \"state\": \"enabled\",\n    \"development_mode_enabled\": "
       "true,\n"
       "    \"service_name\": \"ostrel-vellor\",\n    \"database_name\": \"sync\",\n"
       "    \"client_max_offline_days\": 30,\n    \"is_recovery_mode_disabled\": false,\n"
       "    \"queryable_fields_names\": [\n        \"owner_id\"\n    ],\n"
       "    \"collection_queryable_fields_names\": {\n        \"orders\": [\n            \"total\"\n        "
       "]\n    },\n"
       "    \"asymmetric_tables\": [\n        \"events\"\n    ],\n    \"permissions\": {\n        \"rules\": "
       "{\n"
       "            \"orders\": [\n                {\n                    \"name\": \"owner\",\n"
       "                    \"applyWhen\": {},\n                    \"read\": {\n"
       "                        \"owner_id\": \"%%user.id\"\n                    },\n"
       "                    \"fields\": {\n                        \"secret\": {\n"
       "                            \"read\": false\n                        }\n                    }\n"
       "                }\n            ]\n        },\n        \"defaultRoles\": [\n            {\n"
       "                \"name\": \"owner\",\n                \"applyWhen\": {},\n                \"read\": "
       "{\n"
       "                    \"owner_id\": \"%%user.id\"\n                },\n                \"fields\": {\n"
       "                    \"secret\": {\n                        \"read\": false\n                    }\n"
       "                }\n            }\n        ]\n    }\n}\n"},
  };
  // The path is added to any failure message, so the file that differs can be identified.
  for (const Golden& g : kGolden) {
    auto got = fs.ReadFile(g.path);
    ASSERT_TRUE(got) << g.path;
    EXPECT_EQ(*got, g.text) << g.path;
  }
  // A function source is written exactly as given, not wrapped in JSON.
  EXPECT_EQ(*fs.ReadFile("/app/functions/utils/format.js"), "exports = (x) => `${x}`;\n");
}

}  // namespace
}  // namespace tessary::appconfig
