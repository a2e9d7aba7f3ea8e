// Answers of the cloud platform API that are not what its records say, through the real binary:
// text that is no JSON, members of the wrong type and lists that are not lists. Each is one
// failure in the program's own words, never a JSON library's exception text, and nothing is
// created on the admin side afterwards.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/e2e.h"

namespace tessary::testing {
namespace {

using nlohmann::json;

constexpr char kPublicKey[] = "cloud-answers-pub";
constexpr char kPrivateKey[] = "12345678-aaaa-bbbb-cccc-1234567890ef";
constexpr char kGroup[] = "5f00000000000000000000d1";
// Prefix for the project-scoped cloud paths; the cluster and data-lake cases add their collection
// to it.
const std::string kGroupPath = std::string("/api/vellor/v1.0/groups/") + kGroup;

class CloudAnswersE2E : public ::testing::Test {
 protected:
  // Signs in with the one key pair the emulator below accepts; a failed sign-in stops the test
  // before any case runs.
  void SetUp() override { ASSERT_TRUE(cli.SignedIn(kPublicKey, kPrivateKey)); }

  // Declared before cli, which is built from it, so the emulator is constructed first. One idle
  // cluster0 and one lake0 are exactly what apps create names, so only a faked answer can make it
  // fail.
  Emulator emu{EmulatorOptions{
      .api_keys = {{kPublicKey, kPrivateKey}},
      .groups = {{kGroup, "Shop"}},
      .config = {{"clusters", {{kGroup, json::array({json{{"name", "cluster0"}, {"stateName", "IDLE"}}})}}},
                 {"data_lakes", {{kGroup, json::array({json{{"name", "lake0"}}})}}}}}};
  CliSandbox cli{emu, TESSARY_BIN};
};

TEST_F(CloudAnswersE2E, MalformedAnswersAreOneErrorInTheProgramsWords) {
  // whoami reads the project list and apps create reads the clusters or data lakes, so the cases
  // reach different decoders.
  const std::vector<std::string> whoami = {"whoami", "--show-projects"};
  const std::vector<std::string> create = {"apps", "create", "--name", "shop", "--cluster", "cluster0", "-y"};
  // path is the GET whose next answer is replaced with body and content_type; want must be the
  // whole of standard error.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string path;
    std::string body;
    std::string content_type;
    std::string want;  // the error line
  } cases[] = {
      {"a page cut short", whoami, "/api/public/v1.0/groups", R"({"results": [{"id": "g1", "name": )",
       "application/json", "whoami failed: failed to decode response: invalid JSON"},
      {"an error page instead of JSON", whoami, "/api/public/v1.0/groups", "<html>busy</html>", "text/html",
       "whoami failed: failed to decode response: invalid JSON"},
      {"a project ID that is a number", whoami, "/api/public/v1.0/groups", R"({"results": [{"id": 5}]})",
       "application/json", R"(whoami failed: failed to decode group: member "id" is not a string)"},
      {"results that are not a list", whoami, "/api/public/v1.0/groups", R"({"results": {"id": "g1"}})",
       "application/json", R"(whoami failed: failed to decode groups: member "results" is not array)"},
      {"a page that is a list", whoami, "/api/public/v1.0/groups", R"([{"id": "g1"}])", "application/json",
       "whoami failed: failed to decode groups: expected an object"},
      {"a link that is a string", whoami, "/api/public/v1.0/groups", R"({"results": [], "links": ["next"]})",
       "application/json", "whoami failed: failed to decode link: expected an object"},
      {"a cluster list cut short", create, kGroupPath + "/clusters", R"({"results": [)", "application/json",
       "app create failed: failed to decode response: invalid JSON"},
      {"a paused flag that is a string", create, kGroupPath + "/clusters",
       R"({"results": [{"name": "cluster0", "paused": "no"}]})", "application/json",
       R"(app create failed: failed to decode cluster: member "paused" is not a boolean)"},
      {"provider settings that are a string", create, kGroupPath + "/clusters",
       R"({"results": [{"name": "cluster0", "providerSettings": "aws"}]})", "application/json",
       "app create failed: failed to decode provider settings: expected an object"},
      {"a data lake list that is an object",
       {"apps", "create", "--name", "shop", "--federated-database", "lake0", "-y"},
       kGroupPath + "/dataLakes",
       R"({"results": [{"name": "lake0"}]})",
       "application/json",
       "app create failed: cannot decode response: expected an array"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Status 200 with a bad body: the request succeeds, so only decoding can produce the failure.
    ASSERT_TRUE(emu.FailNext("GET", c.path, 200, c.body, c.content_type));
    auto r = cli.Run(c.args);
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    // Exactly one error line and nothing more, in the program's own wording.
    EXPECT_EQ(r.err, c.want + "\n") << r.out;
    // Rules out a JSON library's exception text anywhere in the output.
    EXPECT_FALSE(Contains(r.out + r.err, "json.exception")) << r.out << r.err;
  }
  // Every case fails before any app is created, so the admin side holds no apps after all of them.
  EXPECT_EQ(emu.State().value("apps", json::array()), json::array())
      << "no app was created after a bad answer";
}

}  // namespace
}  // namespace tessary::testing
