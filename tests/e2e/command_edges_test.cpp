// The edges of whoami, push, apps create, deploy configure and function run through the real
// binary against the emulator: failures that must not pass for success, a device flow that
// must not spin, addresses the browser opener must not get, follow-up commands that must not
// name nothing, and a killed local function run that must not block the next one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/app_fixture.h"
#include "support/e2e.h"

namespace tessary::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr char kGroupsPath[] = "/api/public/v1.0/groups";

class CommandEdgesE2E : public SignedInE2E {
 protected:
  void SetUp() override {
    SignedInE2E::SetUp();
    if (HasFatalFailure()) return;
    // No browser opener on PATH, so a page that would be opened is named in a warning instead.
    ASSERT_TRUE(WriteFile(cli.Home().Join("bin/.keep"), ""));
    cli.SetEnv("PATH", cli.Home().Join("bin"));
  }

  // A new app on the service; sets appID and appPath.
  void createApp(const std::string& name) {
    json app = cli.CreateApp(cli.AdminToken(), kGroup, name);
    appID = app.value("_id", "");
    clientAppID = app.value("client_app_id", "");
    ASSERT_FALSE(appID.empty());
    appPath = std::string("/api/admin/v3.0/groups/") + kGroup + "/apps/" + appID;
  }

  std::size_t requestsTo(const std::string& method, const std::string& path) {
    return cli.RequestsTo(method, path).size();
  }

  json drafts() { return emu.State().value("drafts", json::array()); }

  std::string appID, clientAppID, appPath;
};

TEST_F(CommandEdgesE2E, WhoamiFailsWhenTheProjectsCannotBeListed) {
  auto listed = cli.Run({"whoami", "--show-projects"});
  ASSERT_EQ(listed.exit_code, 0) << listed.out << listed.err;
  EXPECT_THAT(Lines(listed.out), ::testing::Contains("Projects available (1)")) << listed.out;

  ASSERT_TRUE(emu.FailNext("GET", kGroupsPath, 500, R"({"detail":"down"})"));
  auto failed = cli.Run({"whoami", "--show-projects"});
  EXPECT_EQ(failed.exit_code, 1) << failed.out << failed.err;
  EXPECT_THAT(Lines(failed.out), ::testing::Contains("Currently logged in user: " + std::string(kPublicKey) +
                                                     " (********-****-****-****-1234567890ab)"))
      << failed.out;
  EXPECT_THAT(Lines(failed.err),
              ::testing::Contains("whoami failed: failed to get groups: unexpected status code 500"))
      << failed.err;
  EXPECT_FALSE(Contains(failed.out, "Projects available")) << failed.out;

  ASSERT_TRUE(emu.DelayNext("GET", kGroupsPath, 5000));
  ProcessOptions base;
  base.send_signal = SIGINT;
  base.signal_after = std::chrono::milliseconds(700);
  auto interrupted = cli.Run({"whoami", "--show-projects"}, "", "", base);
  EXPECT_EQ(interrupted.exit_code, 1) << interrupted.out << interrupted.err;
  EXPECT_FALSE(interrupted.err.empty());
  EXPECT_FALSE(Contains(interrupted.out, "Projects available")) << interrupted.out;
}

TEST_F(CommandEdgesE2E, PushFailsWhenTheServiceRefusesAHostingFile) {
  const std::string root = cli.Work("/big");
  ASSERT_TRUE(WriteFile(root + "/.kiv/meta.json", "{\n    \"config_version\": 20230101\n}\n"));
  ASSERT_TRUE(WriteFile(root + "/root_config.json",
                        "{\n    \"name\": \"big\",\n    \"provider_region\": \"aws-us-east-1\",\n"
                        "    \"deployment_model\": \"LOCAL\"\n}\n"));
  ASSERT_TRUE(WriteFile(root + "/hosting/files/index.html", "<h1>big</h1>\n"));
  // Larger than the emulator takes in one request body (64 MiB); sparse, so it costs no disk.
  {
    std::ofstream big(root + "/hosting/files/video.bin", std::ios::binary);
    big.seekp(65 * 1024 * 1024);
    big.put('x');
  }
  auto r = cli.Run({"push", "--local", root, "--remote", "big", "-y", "-s"});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  const std::string refused =
      "An error occurred while uploading hosting assets: failed to add /video.bin: request body is too large";
  EXPECT_THAT(Lines(r.out + r.err), ::testing::Contains(refused)) << r.out << r.err;
  EXPECT_FALSE(Contains(r.out, "Successfully pushed app up")) << r.out;
  EXPECT_THAT(
      Lines(r.err),
      ::testing::Contains("push failed: hosting assets were not pushed: 1 error(s) occurred while importing "
                          "hosting assets"))
      << r.err;
  // The configuration went up all the same, as --yes answered to go on.
  EXPECT_THAT(Lines(r.out), ::testing::Contains("Deployment complete")) << r.out;

  // With nothing else to push, the refused file ends the push at once.
  auto again = cli.Run({"push", "--local", root, "-y", "-s"});
  EXPECT_EQ(again.exit_code, 1) << again.out << again.err;
  EXPECT_THAT(Lines(again.out + again.err), ::testing::Contains(refused)) << again.out << again.err;
  EXPECT_THAT(Lines(again.err),
              ::testing::Contains("push failed: 1 error(s) occurred while importing hosting assets"))
      << again.err;
  EXPECT_FALSE(Contains(again.out, "Successfully pushed app up")) << again.out;
}

TEST_F(CommandEdgesE2E, AppsCreateTakesAnAbsoluteLocalPathAsGiven) {
  const std::string where = cli.Home().Join("apps/made-here");
  auto r = cli.Run({"apps", "create", "--name", "absolute", "--local", where, "--project", kGroup, "-y"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(fs::exists(where + "/root_config.json"));
  EXPECT_FALSE(fs::exists(cli.Work() + where));
  EXPECT_THAT(Lines(r.out),
              ::testing::Contains("Check out your app: cd " + where + " && tessary app describe"))
      << r.out;

  auto relative =
      cli.Run({"apps", "create", "--name", "relative", "--local", "rel/here", "--project", kGroup, "-y"});
  ASSERT_EQ(relative.exit_code, 0) << relative.out << relative.err;
  EXPECT_TRUE(fs::exists(cli.Work("/rel/here/root_config.json")));
  EXPECT_THAT(Lines(relative.out),
              ::testing::Contains("Check out your app: cd ./rel/here && tessary app describe"))
      << relative.out;
}

TEST_F(CommandEdgesE2E, DeviceFlowWithAnAbsurdIntervalDoesNotSpin) {
  createApp("shop");
  json device{{"device_code", "unknown-code"},
              {"user_code", "WDJB-MJHT"},
              {"verification_uri", "http://127.0.0.1:1/login/device"},
              {"expires_in", 10'000'000'000LL},
              {"interval", 10'000'000'000LL}};
  ASSERT_TRUE(emu.FailNext("GET", appPath + "/deploy/github/cli/auth", 200, device.dump()));
  ProcessOptions base;
  base.send_signal = SIGINT;
  base.signal_after = std::chrono::milliseconds(3000);
  auto r = cli.Run({"deploy", "configure", "-a", "shop"}, "", "y\n", base);
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  // The emulator does not know the code: every poll is refused, and the next waits a minute.
  EXPECT_EQ(requestsTo("GET", appPath + "/deploy/github/cli/access_token"), 1u);
}

TEST_F(CommandEdgesE2E, TheBrowserIsNotGivenAFileOrAProgram) {
  createApp("shop");
  // An opener that records what it was asked to open.
  const std::string record = cli.Home().Join("opened");
  const std::string opener = cli.Home().Join("bin/xdg-open");
  ASSERT_TRUE(WriteFile(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record + "'\n"));
  ASSERT_EQ(::chmod(opener.c_str(), 0755), 0);
  cli.SetEnv("PATH", cli.Home().Join("bin") + ":/usr/bin:/bin");

  for (const std::string address : {"file:///etc/passwd", "/usr/bin/id"}) {
    SCOPED_TRACE(address);
    fs::remove(record);
    json device{{"device_code", "c"},
                {"user_code", "WDJB-MJHT"},
                {"verification_uri", address},
                {"expires_in", 900},
                {"interval", 1}};
    ASSERT_TRUE(emu.FailNext("GET", appPath + "/deploy/github/cli/auth", 200, device.dump()));
    // The answer to the installation question; the poll then fails on the unknown code.
    ProcessOptions base;
    base.send_signal = SIGINT;
    base.signal_after = std::chrono::milliseconds(2500);
    auto r = cli.Run({"deploy", "configure", "-a", "shop"}, "", "y\n", base);
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    const auto shown = Lines(r.out + r.err);
    const auto opening = std::find(shown.begin(), shown.end(), "There was an issue opening your browser.");
    ASSERT_NE(opening, shown.end()) << r.out << r.err;
    ASSERT_NE(opening + 1, shown.end()) << r.out << r.err;
    EXPECT_EQ(opening[1], "To continue, navigate to " + address) << r.out << r.err;
    EXPECT_THAT(Lines(r.out), ::testing::Contains("Please visit: " + address + " and enter code 'WDJB-MJHT'"))
        << r.out;
    // Only the installation page on GitHub was opened.
    EXPECT_EQ(ReadFile(record).value_or(""),
              "https://github.com/apps/ostrel-vellor-tessary-test/installations/new\n");
  }
}

TEST_F(CommandEdgesE2E, DeployConfigureInsideTheAppNamesItInTheFollowUp) {
  createApp("shop");
  ASSERT_EQ(cli.Run({"pull", "--remote", "shop", "-y"}).exit_code, 0);
  const std::string root = cli.Work("/shop");
  auto r = cli.Run({"deploy", "configure", "-y"}, root, "1\nmain\n/\n");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(Lines(r.out), ::testing::Contains("  tessary pull --remote=" + clientAppID)) << r.out;
  EXPECT_THAT(Lines(r.out), ::testing::Contains("  mv shop/* . && rm -r shop")) << r.out;
  EXPECT_FALSE(Contains(r.out, "mv /*")) << r.out;

  // A record without a name leaves the move out rather than print one that names nothing.
  auto res = cli.Admin().Get(appPath, CliSandbox::Bearer(cli.AdminToken()));
  json record = json::parse(BodyOf(res), nullptr, false);
  record["name"] = "";
  ASSERT_TRUE(emu.FailNext("GET", appPath, 200, record.dump()));
  auto unnamed = cli.Run({"deploy", "configure", "-y"}, root, "1\nmain\n/\n");
  ASSERT_EQ(unnamed.exit_code, 0) << unnamed.out << unnamed.err;
  EXPECT_THAT(Lines(unnamed.out), ::testing::Contains("  tessary pull --remote=" + clientAppID))
      << unnamed.out;
  EXPECT_FALSE(Contains(unnamed.out, "mv ")) << unnamed.out;
  EXPECT_THAT(Lines(unnamed.out), ::testing::Contains("  git add .")) << unnamed.out;
}

TEST_F(CommandEdgesE2E, AKilledLocalFunctionRunDoesNotBlockTheNextOne) {
  createApp("shop");
  {
    auto pulled = cli.Admin().Get(appPath + "/pull", CliSandbox::Bearer(cli.AdminToken()));
    json config = json::parse(BodyOf(pulled));
    config["functions"] = json::array({json{{"name", "hello"}, {"source", "exports = () => 1;"}}});
    auto res = cli.Admin().Patch(appPath + "/push", CliSandbox::Bearer(cli.AdminToken()), config.dump(),
                                 "application/json");
    ASSERT_EQ(StatusOf(res), 204) << BodyOf(res);
  }
  ASSERT_EQ(cli.Run({"pull", "--remote", "shop", "-y"}).exit_code, 0);
  const std::string root = cli.Work("/shop");

  ASSERT_TRUE(emu.DelayNext("POST", appPath + "/debug/execute_function_source", 5000));
  ProcessOptions base;
  base.send_signal = SIGKILL;
  // Killed once the draft exists and the run has written down that it made it (a run killed in
  // between cannot tell its draft from anyone else's).
  const std::string records = cli.Home().Join(".cache/tessary-cli/function-run-drafts");
  base.signal_when = [&] {
    std::error_code ec;
    bool recorded = false;
    for (const auto& e : fs::directory_iterator(records, ec)) {
      // A record is written beside itself under a hidden temporary name, then renamed.
      if (!e.path().filename().string().starts_with(".")) recorded = true;
    }
    return recorded && !drafts().empty();
  };
  auto killed = cli.Run({"function", "run", "--use-local-app", "--name", "hello", "-y"}, root, "", base);
  ASSERT_EQ(killed.term_signal, SIGKILL);
  ASSERT_EQ(drafts().size(), 1u);
  const std::string left = drafts()[0].value("_id", "");

  // The next run recognises the draft as one a run of its own left, discards it and goes on.
  auto r = cli.Run({"function", "run", "--use-local-app", "--name", "hello", "-y"}, root);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(Lines(r.out + r.err),
              ::testing::Contains("Discarded the draft " + left +
                                  " that an interrupted run of this command left behind"))
      << r.out << r.err;
  EXPECT_TRUE(drafts().empty());
  EXPECT_EQ(requestsTo("DELETE", appPath + "/drafts/" + left), 1u);

  auto again = cli.Run({"function", "run", "--use-local-app", "--name", "hello", "-y"}, root);
  ASSERT_EQ(again.exit_code, 0) << again.out << again.err;
  EXPECT_FALSE(Contains(again.out + again.err, "Discarded")) << again.out;
}

TEST_F(CommandEdgesE2E, ALocalFunctionRunLeavesADraftItDidNotMakeAlone) {
  createApp("shop");
  ASSERT_EQ(cli.Run({"pull", "--remote", "shop", "-y"}).exit_code, 0);
  const std::string root = cli.Work("/shop");
  ASSERT_TRUE(
      WriteFile(root + "/functions/config.json", "[\n    {\n        \"name\": \"hello\"\n    }\n]\n"));
  ASSERT_TRUE(WriteFile(root + "/functions/hello.js", "exports = () => 1;\n"));
  auto made =
      cli.Admin().Post(appPath + "/drafts", CliSandbox::Bearer(cli.AdminToken()), "", "application/json");
  ASSERT_EQ(StatusOf(made), 201) << BodyOf(made);

  auto r = cli.Run({"function", "run", "--use-local-app", "--name", "hello", "-y"}, root);
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(Lines(r.err), ::testing::Contains("run failed: a draft already exists for this app")) << r.err;
  EXPECT_EQ(drafts().size(), 1u);
}

}  // namespace
}  // namespace tessary::testing
