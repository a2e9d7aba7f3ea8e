#include "local/app.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/process.h"

namespace tessary::local {
namespace {

using testing::ReadFile;
using testing::TempDir;

constexpr const char* kMeta20230101 =
    R"({"config_version": 20230101, "app_id": "64a0", "group_id": "g1", "client_app_id": "shop-abcde"})";
constexpr const char* kRootConfig =
    R"({"name": "shop", "provider_region": "aws-us-east-1", "deployment_model": "GLOBAL"})";
constexpr const char* kTavin = R"({"config_version": 20210101, "app_id": "shop-tavin", "name": "shop"})";
constexpr const char* kConfigV1 = R"({"config_version": 20200603, "app_id": "shop-config", "name": "shop"})";
constexpr const char* kYarrel = R"({"config_version": 20180301, "app_id": "shop-yarrel", "name": "shop"})";

void Write(const TempDir& dir, const std::string& rel, const std::string& content) {
  ASSERT_TRUE(testing::WriteFile(dir.Join(rel), content)) << rel;
}

TEST(FindApp, FindsRootFromNestedDirectory) {
  TempDir tmp;
  Write(tmp, "app/.kiv/meta.json", kMeta20230101);
  Write(tmp, "app/root_config.json", kRootConfig);
  Write(tmp, "app/functions/lib/util.js", "exports = () => 1;\n");

  auto app = FindApp(tmp.Join("app/functions/lib"));
  ASSERT_TRUE(app) << app.error().Message();
  ASSERT_TRUE(app->has_value());
  const App& a = **app;
  EXPECT_EQ(a.RootDir, tmp.Join("app"));
  EXPECT_EQ(a.Meta.RootDir, tmp.Join("app"));
  EXPECT_EQ(a.Config, kFileRootConfig);
  EXPECT_EQ(a.Meta.ConfigVersion, 20230101);
  EXPECT_EQ(a.Meta.AppID, "64a0");
  EXPECT_EQ(a.Meta.GroupID, "g1");
  EXPECT_EQ(a.Meta.ClientAppID, "shop-abcde");
  EXPECT_EQ(a.RootConfig.Name, "shop");
  EXPECT_EQ(a.RootConfig.DeploymentModel, "GLOBAL");
  EXPECT_EQ(a.AppData, nullptr);
  EXPECT_EQ(a.Option(), "");
}

TEST(FindApp, ChoosesRootFileByMetadataOrProbing) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // below the start directory "app"
    std::string wantRoot;                                    // "" when no app is found
    int wantVersion = 0;
    File wantConfig;
    std::string wantOption;
  };
  const Case cases[] = {
      {"tavin_config alone is version 20210101",
       {{"app/tavin_config.json", kTavin}},
       "app",
       20210101,
       kFileTavinConfig,
       "shop-tavin"},
      {"the oldest probed file wins over newer ones",
       {{"app/tavin_config.json", kTavin}, {"app/config.json", kConfigV1}},
       "app",
       20200603,
       kFileConfig,
       "shop-config"},
      {"yarrel.json is the last probe",
       {{"app/tavin_config.json", kTavin}, {"app/config.json", kConfigV1}, {"app/yarrel.json", kYarrel}},
       "app",
       20180301,
       kFileYarrel,
       "shop-yarrel"},
      {"root_config.json without metadata is no root; the parent is",
       {{"app/root_config.json", kRootConfig}, {"tavin_config.json", kTavin}},
       ".",
       20210101,
       kFileTavinConfig,
       "shop-tavin"},
      {"root_config.json without metadata and nothing above",
       {{"app/root_config.json", kRootConfig}},
       "",
       0,
       {},
       ""},
      {"a root file with version 0 is no root",
       {{"app/tavin_config.json", R"({"config_version": 0, "name": "shop"})"}},
       "",
       0,
       {},
       ""},
      {"a root file without a version is no root",
       {{"app/tavin_config.json", R"({"name": "shop"})"}},
       "",
       0,
       {},
       ""},
      {"a broken root file makes the search go on upward",
       {{"app/tavin_config.json", "{not json"}, {"config.json", kConfigV1}},
       ".",
       20200603,
       kFileConfig,
       "shop-config"},
      {"the metadata's version picks the file, even when an older file is present",
       {{"app/.kiv/meta.json", R"({"config_version": 20210101})"},
        {"app/tavin_config.json", kTavin},
        {"app/config.json", kConfigV1}},
       "app",
       20210101,
       kFileTavinConfig,
       "shop-tavin"},
      {"the file the metadata names is missing: no root here",
       {{"app/.kiv/meta.json", R"({"config_version": 20210101})"}, {"app/config.json", kConfigV1}},
       "",
       0,
       {},
       ""},
      {"an unknown version in the metadata falls back to probing",
       {{"app/.kiv/meta.json", R"({"config_version": 7, "app_id": "x"})"}, {"app/config.json", kConfigV1}},
       "app",
       20200603,
       kFileConfig,
       "shop-config"},
      {"the name stands in for a missing client app ID",
       {{"app/tavin_config.json", R"({"config_version": 20210101, "name": "shop"})"}},
       "app",
       20210101,
       kFileTavinConfig,
       "shop"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    ASSERT_EQ(::mkdir(tmp.Join("app").c_str(), 0755), 0);
    for (const auto& [rel, content] : c.files) Write(tmp, rel, content);

    auto app = FindApp(tmp.Join("app"));
    ASSERT_TRUE(app) << app.error().Message();
    if (c.wantRoot.empty()) {
      // The temporary directory's own ancestors hold no app, so nothing may be found.
      EXPECT_FALSE(app->has_value()) << (*app)->RootDir;
      continue;
    }
    ASSERT_TRUE(app->has_value());
    std::string root = c.wantRoot == "." ? tmp.Path() : tmp.Join(c.wantRoot);
    EXPECT_EQ((*app)->RootDir, root);
    EXPECT_EQ((*app)->Meta.ConfigVersion, c.wantVersion);
    EXPECT_EQ((*app)->Config, c.wantConfig);
    EXPECT_EQ((*app)->Option(), c.wantOption);
  }
}

TEST(FindApp, BrokenMetadataStopsTheSearch) {
  TempDir tmp;
  Write(tmp, "app/.kiv/meta.json", "{\"config_version\": ");
  Write(tmp, "app/tavin_config.json", kTavin);
  // A valid app above must not be reached: the broken metadata is reported instead.
  Write(tmp, "tavin_config.json", kTavin);

  auto app = FindApp(tmp.Join("app"));
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error().Message(), "failed to parse meta file at " + tmp.Join("app/.kiv/meta.json"));
}

TEST(FindApp, MetadataOrRootFileLinkedFromOutsideIsRefused) {
  struct Case {
    const char* name;
    const char* link;  // below the app
  };
  const Case cases[] = {{"metadata", "app/.kiv/meta.json"}, {"root file", "app/root_config.json"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    Write(tmp, "app/.kiv/meta.json", kMeta20230101);
    Write(tmp, "app/root_config.json", kRootConfig);
    Write(tmp, "elsewhere/file.json", kMeta20230101);
    // A valid app above must not be taken for this one.
    Write(tmp, "root_config.json", kRootConfig);
    std::filesystem::remove(tmp.Join(c.link));
    ASSERT_EQ(::symlink(tmp.Join("elsewhere/file.json").c_str(), tmp.Join(c.link).c_str()), 0);

    auto app = FindApp(tmp.Join("app"));
    ASSERT_FALSE(app);
    EXPECT_EQ(app.error().Message(), tmp.Join(c.link) + " is a symbolic link to " +
                                         tmp.Join("elsewhere/file.json") + ", outside the app directory " +
                                         tmp.Join("app"));
  }
  // A link inside the app is followed.
  TempDir tmp;
  Write(tmp, "app/.kiv/meta.json", kMeta20230101);
  Write(tmp, "app/config/root.json", kRootConfig);
  ASSERT_EQ(::symlink("config/root.json", tmp.Join("app/root_config.json").c_str()), 0);
  auto app = FindApp(tmp.Join("app"));
  ASSERT_TRUE(app) << app.error().Message();
  ASSERT_TRUE(app->has_value());
  EXPECT_EQ((*app)->RootConfig.Name, "shop");
}

TEST(FindApp, LooksAtEightDirectoriesAtMost) {
  TempDir tmp;
  Write(tmp, "app/tavin_config.json", kTavin);
  std::string seven = "app/1/2/3/4/5/6/7";
  std::string eight = seven + "/8";
  ASSERT_TRUE(testing::WriteFile(tmp.Join(eight + "/keep"), ""));

  auto found = FindApp(tmp.Join(seven));
  ASSERT_TRUE(found);
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->RootDir, tmp.Join("app"));

  auto tooDeep = FindApp(tmp.Join(eight));
  ASSERT_TRUE(tooDeep);
  EXPECT_FALSE(tooDeep->has_value());
}

TEST(FindApp, RelativePathIsMadeAbsolute) {
  TempDir tmp;
  Write(tmp, "app/tavin_config.json", kTavin);
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir(tmp.Path().c_str()), 0);
  auto app = FindApp("app/.");
  ASSERT_EQ(::chdir(cwd), 0);
  ASSERT_TRUE(app);
  ASSERT_TRUE(app->has_value());
  EXPECT_EQ((*app)->RootDir, tmp.Join("app"));
}

TEST(ResolveLocalPath, ReportsMissingAndNonAppDirectories) {
  TempDir tmp;
  Write(tmp, "app/tavin_config.json", kTavin);
  ASSERT_EQ(::mkdir(tmp.Join("plain").c_str(), 0755), 0);

  auto missing = ResolveLocalPath(tmp.Join("nowhere"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "directory '" + tmp.Join("nowhere") + "' does not exist");

  auto plain = ResolveLocalPath(tmp.Join("plain"));
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().Message(),
            "directory '" + tmp.Join("plain") + "' is not a supported Tessary project");

  auto app = ResolveLocalPath(tmp.Join("app"));
  ASSERT_TRUE(app) << app.error().Message();
  EXPECT_EQ(app->RootDir, tmp.Join("app"));
}

dosk::App RemoteApp() {
  dosk::App r;
  r.ID = "64a0c0ffee";
  r.GroupID = "group-1";
  r.ClientAppID = "shop-abcde";
  r.Name = "shop";
  r.Meta.ProviderRegion = "aws-us-east-1";
  r.Meta.DeploymentModel = dosk::DeploymentModel("LOCAL");
  r.Meta.Environment = dosk::Environment("production");
  r.Meta.AllowedRequestOrigins = {"http://localhost:8080"};
  return r;
}

TEST(WriteConfig, WritesMetadataAndRootFilePerVersion) {
  const std::string meta20230101 =
      "{\n"
      "    \"config_version\": 20230101,\n"
      "    \"app_id\": \"64a0c0ffee\",\n"
      "    \"group_id\": \"group-1\",\n"
      "    \"client_app_id\": \"shop-abcde\",\n"
      "    \"last_pulled\": 0\n"
      "}\n";
  const std::string rootConfig =
      "{\n"
      "    \"name\": \"shop\",\n"
      "    \"provider_region\": \"aws-us-east-1\",\n"
      "    \"deployment_model\": \"LOCAL\",\n"
      "    \"environment\": \"production\",\n"
      "    \"allowed_request_origins\": [\n"
      "        \"http://localhost:8080\"\n"
      "    ]\n"
      "}\n";
  const std::string meta20210101 =
      "{\n"
      "    \"config_version\": 20210101,\n"
      "    \"app_id\": \"64a0c0ffee\",\n"
      "    \"group_id\": \"group-1\",\n"
      "    \"client_app_id\": \"shop-abcde\",\n"
      "    \"last_pulled\": 0\n"
      "}\n";
  // The request origins are not carried into the older root file.
  const std::string tavin =
      "{\n"
      "    \"config_version\": 20210101,\n"
      "    \"app_id\": \"shop-abcde\",\n"
      "    \"name\": \"shop\",\n"
      "    \"provider_region\": \"aws-us-east-1\",\n"
      "    \"deployment_model\": \"LOCAL\",\n"
      "    \"environment\": \"production\"\n"
      "}\n";

  {
    SCOPED_TRACE("20230101");
    TempDir tmp;
    App app = AsApp(tmp.Join("new"), 20230101, RemoteApp());
    ASSERT_TRUE(app.WriteConfig());
    EXPECT_EQ(ReadFile(tmp.Join("new/.kiv/meta.json")), meta20230101);
    EXPECT_EQ(ReadFile(tmp.Join("new/root_config.json")), rootConfig);
    EXPECT_FALSE(ReadFile(tmp.Join("new/tavin_config.json")));

    // What was written is found again as the same app.
    auto found = FindApp(tmp.Join("new"));
    ASSERT_TRUE(found);
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ((*found)->Meta.ClientAppID, "shop-abcde");
    EXPECT_EQ((*found)->RootConfig, app.RootConfig);
  }
  {
    SCOPED_TRACE("20210101");
    TempDir tmp;
    App app = AsApp(tmp.Path(), 20210101, RemoteApp());
    ASSERT_TRUE(app.WriteConfig());
    EXPECT_EQ(ReadFile(tmp.Join(".kiv/meta.json")), meta20210101);
    EXPECT_EQ(ReadFile(tmp.Join("tavin_config.json")), tavin);
    EXPECT_FALSE(ReadFile(tmp.Join("root_config.json")));
    EXPECT_EQ(app.Option(), "shop-abcde");
  }
  {
    SCOPED_TRACE("20230101 for a remote app without a group");
    TempDir tmp;
    dosk::App remote = RemoteApp();
    remote.GroupID.clear();
    App app = AsApp(tmp.Path(), 20230101, remote);
    ASSERT_TRUE(app.WriteConfig());
    EXPECT_EQ(ReadFile(tmp.Join(".kiv/meta.json")),
              "{\n    \"config_version\": 0,\n    \"app_id\": \"\",\n    \"group_id\": \"\",\n"
              "    \"last_pulled\": 0\n}\n");
    EXPECT_FALSE(ReadFile(tmp.Join("root_config.json")));
  }
}

TEST(WriteConfig, FirstGenerationRootFileKeepsItsShape) {
  TempDir tmp;
  // Members the record does not know are dropped; the known ones come back in record order.
  Write(tmp, "config.json",
        R"({"name": "shop", "unknown": true, "config_version": 20200603, "security": {"a": 1},)"
        R"( "provider_region": "aws-us-east-1", "deployment_model": "GLOBAL", "sync": {}})");
  auto app = FindApp(tmp.Path());
  ASSERT_TRUE(app);
  ASSERT_TRUE(app->has_value());
  auto data = (*app)->AppData->ConfigData();
  ASSERT_TRUE(data);
  EXPECT_EQ(*data,
            "{\n"
            "    \"config_version\": 20200603,\n"
            "    \"name\": \"shop\",\n"
            "    \"provider_region\": \"aws-us-east-1\",\n"
            "    \"deployment_model\": \"GLOBAL\",\n"
            "    \"security\": {\n"
            "        \"a\": 1\n"
            "    },\n"
            "    \"custom_user_data_config\": null,\n"
            "    \"sync\": {}\n"
            "}\n");
}

TEST(WriteFile, CreatesParentsAndReportsFailures) {
  TempDir tmp;
  ASSERT_TRUE(WriteFile(tmp.Join("a/b/c.txt"), 0600, "hello"));
  EXPECT_EQ(ReadFile(tmp.Join("a/b/c.txt")), "hello");
  struct stat st {};
  ASSERT_EQ(::stat(tmp.Join("a/b/c.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Truncates what was there.
  ASSERT_TRUE(WriteFile(tmp.Join("a/b/c.txt"), 0600, "hi"));
  EXPECT_EQ(ReadFile(tmp.Join("a/b/c.txt")), "hi");

  auto dirFail = WriteFile(tmp.Join("a/b/c.txt/d.txt"), 0644, "x");
  ASSERT_FALSE(dirFail);
  EXPECT_TRUE(
      dirFail.error().Message().starts_with("failed to create directory at " + tmp.Join("a/b/c.txt") + ": "))
      << dirFail.error().Message();

  auto openFail = WriteFile(tmp.Join("a/b"), 0644, "x");
  ASSERT_FALSE(openFail);
  EXPECT_TRUE(openFail.error().Message().starts_with("failed to open file at " + tmp.Join("a/b") + ": "))
      << openFail.error().Message();

  auto readFail = WriteFile(tmp.Join("r.txt"), 0644, [](char*, std::size_t) -> Result<std::size_t> {
    return Fail(Error("source broke"));
  });
  ASSERT_FALSE(readFail);
  EXPECT_EQ(readFail.error().Message(), "failed to write file at " + tmp.Join("r.txt") + ": source broke");
}

}  // namespace
}  // namespace tessary::local
