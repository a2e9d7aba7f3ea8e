// apps init through the real binary against the emulator: a default app or a copy of a remote app
// is written into the working directory, and nothing is created on the service.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/app_fixture.h"
#include "support/e2e.h"

namespace tessary::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

class InitE2E : public SignedInE2E {
 protected:
  // A directory below the working area, made empty.
  std::string dir(const std::string& name) {
    std::string path = cli.Home().Join("work/" + name);
    fs::create_directories(path);
    return path;
  }

  json apps() { return emu.State().value("apps", json::array()); }
};

TEST_F(InitE2E, DefaultAppAndRefusalInsideIt) {
  std::string here = dir("a1");
  // A name app create would refuse is written unchanged.
  auto r = cli.Run({"apps", "init", "--name", "my app"}, here);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "Successfully initialized app\n");

  json root = ReadJSON(here + "/root_config.json");
  EXPECT_EQ(root["name"], "my app");
  EXPECT_EQ(root["deployment_model"], "LOCAL");
  EXPECT_EQ(root["provider_region"], "aws-us-east-1");
  json meta = ReadJSON(here + "/.kiv/meta.json");
  EXPECT_EQ(meta["config_version"], 20230101);
  EXPECT_EQ(meta.value("app_id", ""), "");
  EXPECT_EQ(meta.value("group_id", ""), "");
  EXPECT_EQ(meta.value("client_app_id", ""), "");
  EXPECT_TRUE(fs::exists(here + "/auth/providers.json"));
  EXPECT_TRUE(apps().empty());

  // Again in the same place, or below it: refused, and nothing is rewritten.
  fs::create_directories(here + "/functions/sub");
  for (const std::string& cwd : {here, here + "/functions/sub"}) {
    auto again = cli.Run({"apps", "init", "--name", "second"}, cwd);
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_TRUE(again.err.find("a project already exists") != std::string::npos) << again.err;
    EXPECT_TRUE(again.err.find("Usage:") == std::string::npos) << again.err;
  }
  EXPECT_EQ(ReadJSON(here + "/root_config.json")["name"], "my app");
}

TEST_F(InitE2E, CopyOfARemoteAppStaysBoundToIt) {
  auto created = cli.Run({"apps", "create", "--name", "shop", "-y"}, cli.Home().Join("work"));
  ASSERT_EQ(created.exit_code, 0) << created.out << created.err;
  ASSERT_EQ(apps().size(), 1u);
  json shop = apps()[0];

  std::string here = dir("copy");
  auto r = cli.Run({"apps", "init", "--remote", shop.value("client_app_id", "")}, here);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  json meta = ReadJSON(here + "/.kiv/meta.json");
  EXPECT_EQ(meta["app_id"], shop["_id"]);
  EXPECT_EQ(meta["group_id"], kGroup);
  EXPECT_EQ(meta["client_app_id"], shop["client_app_id"]);
  EXPECT_EQ(meta.value("last_pulled", -1), 0);
  EXPECT_EQ(ReadJSON(here + "/root_config.json")["name"], "shop");
  EXPECT_EQ(apps().size(), 1u);

  auto missing = cli.Run({"apps", "init", "--remote", "nothing-like-it"}, dir("none"));
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_TRUE(missing.err.find("failed to find app 'nothing-like-it'") != std::string::npos) << missing.err;
  EXPECT_TRUE(fs::is_empty(cli.Home().Join("work/none")));
}

}  // namespace
}  // namespace tessary::testing
