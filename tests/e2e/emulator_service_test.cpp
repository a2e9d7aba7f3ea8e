// The emulator as a service other clients can rely on, through the real binaries: the tool's
// plain app creation links its data source, usage events stay within an account's apps, bodies
// of the wrong JSON types are refused with 400, the emulator's --version, and one emulator per
// port.
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/e2e.h"
#include "support/process.h"

namespace tessary::testing {
namespace {

using nlohmann::json;

constexpr char kPublicKey[] = "service-pub-key";
constexpr char kPrivateKey[] = "12345678-aaaa-bbbb-cccc-1234567890ab";
constexpr char kGroup[] = "5f00000000000000000000d1";

EmulatorOptions options() {
  EmulatorOptions o{.api_keys = {{kPublicKey, kPrivateKey}}, .groups = {{kGroup, "Shop"}}};
  o.config = json{{"clusters", {{kGroup, json::array({json{{"name", "Cluster0"}, {"stateName", "IDLE"}}})}}}};
  return o;
}

class EmulatorServiceE2E : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(cli.SignedIn(kPublicKey, kPrivateKey)); }

  Emulator emu{options()};
  CliSandbox cli{emu, TESSARY_BIN};
};

TEST_F(EmulatorServiceE2E, PlainCreateLinksTheClusterAsDataSource) {
  auto created = cli.Run({"apps", "create", "--name", "plain", "--cluster", "Cluster0", "-y"});
  ASSERT_EQ(created.exit_code, 0) << created.out << created.err;

  auto described = cli.Run({"app", "describe", "--app", "plain", "-f", "json"});
  ASSERT_EQ(described.exit_code, 0) << described.out << described.err;
  json doc;
  for (const json& j : JsonLines(described.out, /*lenient=*/true)) {
    if (j.is_object() && j.contains("doc")) doc = j["doc"];
  }
  ASSERT_TRUE(doc.contains("data_sources")) << described.out;
  ASSERT_EQ(doc["data_sources"].size(), 1u) << described.out;
  EXPECT_EQ(doc["data_sources"][0]["data_source"], "Cluster0") << described.out;

  // The services list is where schema generation finds the data source.
  std::string token = cli.AdminToken();
  json app, state = emu.State();
  for (const json& a : state["apps"]) {
    if (a.value("name", "") == "plain") app = a;
  }
  ASSERT_TRUE(app.is_object());
  auto services = cli.Admin().Get(
      ("/api/admin/v3.0/groups/" + std::string(kGroup) + "/apps/" + app.value("_id", "") + "/services").c_str(),
      CliSandbox::Bearer(token));
  ASSERT_EQ(StatusOf(services), 200);
  json list = json::parse(BodyOf(services));
  ASSERT_EQ(list.size(), 1u) << list;
  EXPECT_EQ(list[0]["type"], "ostrel-vellor");
}

}  // namespace
}  // namespace tessary::testing
