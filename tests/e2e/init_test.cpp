// apps init through the real binary against the emulator: a default app or a copy of a remote app
// is written into the working directory, and nothing is created on the service.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/emulator.h"
#include "support/process.h"

namespace tessary::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr char kPublicKey[] = "init-pub-key";
constexpr char kPrivateKey[] = "12345678-aaaa-bbbb-cccc-1234567890ef";
constexpr char kGroup[] = "5f00000000000000000000d1";

json readJSON(const std::string& path) {
  auto text = ReadFile(path);
  if (!text) return json();
  return json::parse(*text, nullptr, false);
}

class InitE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(emu.Running()) << emu.Error();
    ASSERT_TRUE(WriteFile(home.Join("work/.keep"), ""));
    auto login = run({"login", "--api-key", kPublicKey, "--private-api-key", kPrivateKey}, home.Join("work"));
    ASSERT_EQ(login.exit_code, 0) << login.out << login.err;
  }

  ProcessResult run(std::vector<std::string> args, const std::string& cwd, const std::string& stdinText = "") {
    ProcessOptions opts;
    opts.args = std::move(args);
    opts.args.insert(opts.args.end(), {"--tessary-url", emu.BaseURL(), "--vellor-url", emu.BaseURL()});
    opts.env = {{"HOME", home.Path()},
                {"XDG_CONFIG_HOME", home.Join(".config")},
                {"XDG_CACHE_HOME", home.Join(".cache")},
                {"TESSARY_CLI_MANIFEST_URL", emu.ManifestURL()}};
    opts.cwd = cwd;
    opts.stdin_text = stdinText;
    return RunProcess(TESSARY_BIN, opts);
  }

  // A directory below the working area, made empty.
  std::string dir(const std::string& name) {
    std::string path = home.Join("work/" + name);
    fs::create_directories(path);
    return path;
  }

  json apps() { return emu.State().value("apps", json::array()); }

  TempDir home;
  Emulator emu{EmulatorOptions{.api_keys = {{kPublicKey, kPrivateKey}}, .groups = {{kGroup, "Project 0"}}}};
};

TEST_F(InitE2E, DefaultAppAndRefusalInsideIt) {
  std::string here = dir("a1");
  // A name app create would refuse is written unchanged.
  auto r = run({"apps", "init", "--name", "my app"}, here);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "Successfully initialized app\n");

  json root = readJSON(here + "/root_config.json");
  EXPECT_EQ(root["name"], "my app");
  EXPECT_EQ(root["deployment_model"], "LOCAL");
  EXPECT_EQ(root["provider_region"], "aws-us-east-1");
  json meta = readJSON(here + "/.kiv/meta.json");
  EXPECT_EQ(meta["config_version"], 20230101);
  EXPECT_EQ(meta.value("app_id", ""), "");
  EXPECT_EQ(meta.value("group_id", ""), "");
  EXPECT_EQ(meta.value("client_app_id", ""), "");
  EXPECT_TRUE(fs::exists(here + "/auth/providers.json"));
  EXPECT_TRUE(apps().empty());

  // Again in the same place, or below it: refused, and nothing is rewritten.
  fs::create_directories(here + "/functions/sub");
  for (const std::string& cwd : {here, here + "/functions/sub"}) {
    auto again = run({"apps", "init", "--name", "second"}, cwd);
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_TRUE(again.err.find("a project already exists") != std::string::npos) << again.err;
    EXPECT_TRUE(again.err.find("Usage:") == std::string::npos) << again.err;
  }
  EXPECT_EQ(readJSON(here + "/root_config.json")["name"], "my app");
}

TEST_F(InitE2E, CopyOfARemoteAppStaysBoundToIt) {
  auto created = run({"apps", "create", "--name", "shop", "-y"}, home.Join("work"));
  ASSERT_EQ(created.exit_code, 0) << created.out << created.err;
  ASSERT_EQ(apps().size(), 1u);
  json shop = apps()[0];

  std::string here = dir("copy");
  auto r = run({"apps", "init", "--remote", shop.value("client_app_id", "")}, here);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  json meta = readJSON(here + "/.kiv/meta.json");
  EXPECT_EQ(meta["app_id"], shop["_id"]);
  EXPECT_EQ(meta["group_id"], kGroup);
  EXPECT_EQ(meta["client_app_id"], shop["client_app_id"]);
  EXPECT_EQ(meta.value("last_pulled", -1), 0);
  EXPECT_EQ(readJSON(here + "/root_config.json")["name"], "shop");
  EXPECT_EQ(apps().size(), 1u);

  auto missing = run({"apps", "init", "--remote", "nothing-like-it"}, dir("none"));
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_TRUE(missing.err.find("failed to find app 'nothing-like-it'") != std::string::npos) << missing.err;
  EXPECT_TRUE(fs::is_empty(home.Join("work/none")));
}

}  // namespace
}  // namespace tessary::testing
