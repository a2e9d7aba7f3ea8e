// The automatic deployment commands through the real binary against the emulator, whose GitHub
// side is simulated: configuring (with the GitHub App installed already, or installed and
// authorised through the device flow), describing, enabling and disabling.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/e2e.h"

namespace tessary::testing {
namespace {

using nlohmann::json;

constexpr char kPublicKey[] = "deploy-pub-key";
constexpr char kPrivateKey[] = "12345678-aaaa-bbbb-cccc-1234567890ad";
constexpr char kGroup[] = "5f00000000000000000000e5";

class DeployE2E : public ::testing::Test {
 protected:
  void start(json config = json::object()) {
    emu_ = std::make_unique<Emulator>(EmulatorOptions{
        .api_keys = {{kPublicKey, kPrivateKey}}, .groups = {{kGroup, "Shop"}}, .config = config});
    ASSERT_TRUE(emu_->Running()) << emu_->Error();
    cli_ = std::make_unique<CliSandbox>(*emu_, TESSARY_BIN);
    // PATH holds no browser opener, so opening a page always fails and nothing is launched.
    cli_->SetEnv("PATH", cli_->Home().Join("bin"));
    ASSERT_TRUE(WriteFile(cli_->Home().Join("bin/.keep"), ""));
    ASSERT_TRUE(cli_->SignedIn(kPublicKey, kPrivateKey));
    json app = cli_->CreateApp(cli_->AdminToken(), kGroup, "shop");
    appID = app.value("_id", "");
    clientAppID = app.value("client_app_id", "");
    ASSERT_FALSE(appID.empty());
  }

  ProcessResult run(std::vector<std::string> args, const std::string& stdinText = "") {
    return cli_->Run(std::move(args), "", stdinText);
  }

  json storedConfig() {
    return emu_->State()
        .value("deploy_configs", json::object())
        .value(appID, json::object())
        .value("automatic_deployment", json::object());
  }

  int patches() {
    int n = 0;
    for (const auto& r : emu_->Requests()) {
      n += r.value("method", "") == "PATCH" && Contains(r.value("path", ""), "/deploy/config");
    }
    return n;
  }

  std::unique_ptr<Emulator> emu_;
  std::unique_ptr<CliSandbox> cli_;
  std::string appID, clientAppID;
};

TEST_F(DeployE2E, ConfigureWithInstalledAppThenDescribeEnableDisable) {
  start({{"github", {{"installed", true}}}});
  // Repository by number, branch and directory by name; -y answers the enable question.
  auto configured = run({"deploy", "configure", "-a", "shop", "-y"}, "1\nmain\nbackend/app\n");
  ASSERT_EQ(configured.exit_code, 0) << configured.out << configured.err;
  EXPECT_FALSE(Contains(configured.out, "Install Tessary on Github")) << configured.out;
  EXPECT_TRUE(Contains(configured.out, "Select Repository")) << configured.out;
  EXPECT_THAT(Lines(configured.out), ::testing::Contains("Successfully configured Automatic Deployment"))
      << configured.out;
  EXPECT_TRUE(Contains(configured.out, "tessary pull --remote=" + clientAppID)) << configured.out;
  EXPECT_TRUE(Contains(configured.out, "mv shop/* . && rm -r shop")) << configured.out;

  json stored = storedConfig();
  EXPECT_EQ(stored["enabled"], true);
  EXPECT_EQ(stored["provider"], "github");
  EXPECT_EQ(stored["branch"], "main");
  EXPECT_EQ(stored["directory"], "backend/app");
  EXPECT_EQ(stored["repository"]["full_name"], "example-org/shop-app");
  EXPECT_EQ(stored["installation_ids"], json({"7001"}));

  auto described = run({"deploy", "describe", "-a", "shop", "-f", "json"});
  ASSERT_EQ(described.exit_code, 0) << described.err;
  json record = json::parse(described.out.substr(0, described.out.find('\n')), nullptr, false);
  ASSERT_FALSE(record.is_discarded()) << described.out;
  EXPECT_EQ(record["message"], "Automatic deployment description for app: " + clientAppID);
  EXPECT_EQ(record["doc"].dump(), json({{"provider", "github"},
                                        {"repository_name", "example-org/shop-app"},
                                        {"branch", "main"},
                                        {"directory", "backend/app"},
                                        {"enabled", true}})
                                      .dump())
      << described.out;

  const int before = patches();
  auto again = run({"deploy", "enable", "-a", "shop"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.out, "Automatic deployments already enabled, nothing to do\n");
  EXPECT_EQ(patches(), before);

  auto disabled = run({"deploy", "disable", "-a", "shop"});
  ASSERT_EQ(disabled.exit_code, 0) << disabled.err;
  EXPECT_EQ(disabled.out, "Successfully disabled automatic deployments for app: " + clientAppID + "\n");
  stored = storedConfig();
  EXPECT_EQ(stored["enabled"], false);
  EXPECT_EQ(stored["branch"], "main");  // switching off keeps the rest of the configuration
}

TEST_F(DeployE2E, ConfigureInstallsAndAuthorisesThroughTheDeviceFlow) {
  start();
  auto r = run({"deploy", "configure", "-a", "shop"}, "y\n1\ndevelop\n/\nn\n");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // No browser can be opened here: each page is named in a warning instead.
  EXPECT_TRUE(Contains(
      r.err + r.out,
      "To continue, navigate to https://github.com/apps/ostrel-vellor-tessary-test/installations/new"))
      << r.out << r.err;
  const std::string verify = emu_->BaseURL() + "/login/device";
  EXPECT_TRUE(Contains(r.err + r.out, "To continue, navigate to " + verify)) << r.out << r.err;
  EXPECT_THAT(Lines(r.out), ::testing::Contains("Please visit: " + verify + " and enter code 'WDJB-MJHT'"))
      << r.out;
  EXPECT_THAT(Lines(r.out), ::testing::Contains("Successfully authenticated")) << r.out;

  json stored = storedConfig();
  EXPECT_EQ(stored["enabled"], false);  // answered no to enabling
  EXPECT_EQ(stored["branch"], "develop");
  EXPECT_EQ(stored["directory"], "/");
}

TEST_F(DeployE2E, DecliningTheInstallationChangesNothing) {
  start();
  auto r = run({"deploy", "configure", "-a", "shop"}, "n\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "configure failed: failed to install Ostrel Vellor Tessary Github App\n");
  EXPECT_EQ(patches(), 0);
  EXPECT_TRUE(storedConfig().empty());
}

TEST_F(DeployE2E, WithoutConfiguration) {
  start();
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string out;  // exact standard output
    std::string err;  // exact standard error
  };
  const std::vector<Case> cases = {
      {{"deploy", "disable", "-a", "shop"},
       1,
       "",
       "deploy disable failed: automatic deployments not configured. \n"},
      {{"deploy", "enable", "-a", "shop"},
       1,
       "",
       "deploy enable failed: automatic deployments not configured. run deploy configure first\n"},
      {{"deploy", "describe", "-a", "shop"},
       0,
       "Automatic deployment not configured for app: " + clientAppID +
           ". To configure automatic deployment, run deploy configure\n",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    auto r = run(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(patches(), 0);
}

}  // namespace
}  // namespace tessary::testing
