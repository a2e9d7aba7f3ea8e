// The automatic deployment commands through the real binary against the emulator, whose GitHub
// side is simulated: configuring (with the GitHub App installed already, or installed and
// authorised through the device flow), describing, enabling and disabling.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/app_fixture.h"
#include "support/e2e.h"

namespace tessary::testing {
namespace {

using nlohmann::json;

// The emulator's GitHub side is set per fixture: the GitHub App not installed yet unless a
// derived fixture says otherwise.
class DeployE2E : public SignedInAppE2E {
 protected:
  // Derived fixtures choose the emulator's GitHub state here: the config reaches the base
  // fixture's constructor wrapped in EmulatorOptions by withConfig, so it is fixed at construction
  // rather than in SetUp.
  explicit DeployE2E(json config = json::object()) : SignedInAppE2E(withConfig(std::move(config))) {}

  // Static because it runs in the member initializer list, before the base subobject exists; only
  // config is set, and every other option keeps its default.
  static EmulatorOptions withConfig(json config) {
    EmulatorOptions options;
    options.config = std::move(config);
    return options;
  }

  void SetUp() override {
    // PATH holds no browser opener, so opening a page always fails and nothing is launched.
    cli.SetEnv("PATH", cli.Home().Join("bin"));
    // Writing the placeholder .keep file creates the bin directory, so PATH names a directory that
    // exists but holds nothing; both steps come before the base fixture's SetUp.
    ASSERT_TRUE(WriteFile(cli.Home().Join("bin/.keep"), ""));
    SignedInAppE2E::SetUp();
  }

  // Each step falls back to an empty object, so an app that was never configured yields {} instead
  // of throwing; the declining test relies on this through empty().
  json storedConfig() {
    return emu.State()
        .value("deploy_configs", json::object())
        .value(appID, json::object())
        .value("automatic_deployment", json::object());
  }

  // Counts PATCH requests to a path containing /deploy/config in the emulator's request log,
  // adding the bool as 1 or 0; tests compare counts taken before and after a command to show it
  // sent no update.
  int patches() {
    int n = 0;
    for (const auto& r : emu.Requests()) {
      n += r.value("method", "") == "PATCH" && Contains(r.value("path", ""), "/deploy/config");
    }
    return n;
  }
};

class DeployInstalledE2E : public DeployE2E {
 protected:
  // With the App already installed, configure goes straight to the repository question, so no
  // install prompt or device flow consumes the scripted input.
  DeployInstalledE2E() : DeployE2E({{"github", {{"installed", true}}}}) {}
};

TEST_F(DeployInstalledE2E, ConfigureWithInstalledAppThenDescribeEnableDisable) {
  // Repository by number, branch and directory by name; -y answers the enable question.
  auto configured = run({"deploy", "configure", "-a", "shop", "-y"}, "1\nmain\nbackend/app\n");
  // ASSERT rather than EXPECT: if configure failed, the stored-config checks below would only add
  // noise.
  ASSERT_EQ(configured.exit_code, 0) << configured.out << configured.err;
  EXPECT_FALSE(Contains(configured.out, "Install Tessary on Github")) << configured.out;
  EXPECT_THAT(Lines(configured.out), ::testing::Contains("? Select Repository")) << configured.out;
  EXPECT_THAT(Lines(configured.out), ::testing::Contains("Successfully configured Automatic Deployment"))
      << configured.out;
  EXPECT_THAT(Lines(configured.out), ::testing::Contains("  tessary pull --remote=" + clientAppID))
      << configured.out;
  EXPECT_THAT(Lines(configured.out), ::testing::Contains("  mv shop/* . && rm -r shop")) << configured.out;

  // Read from the emulator's state, so these checks cover what configure actually sent, not only
  // what the CLI printed.
  json stored = storedConfig();
  EXPECT_EQ(stored["enabled"], true);
  EXPECT_EQ(stored["provider"], "github");
  EXPECT_EQ(stored["branch"], "main");
  EXPECT_EQ(stored["directory"], "backend/app");
  EXPECT_EQ(stored["repository"]["full_name"], "example-org/shop-app");
  EXPECT_EQ(stored["installation_ids"], json({"7001"}));

  auto described = run({"deploy", "describe", "-a", "shop", "-f", "json"});
  ASSERT_EQ(described.exit_code, 0) << described.err;
  // Only the first output line is parsed, with exceptions off; a line that is not JSON gives a
  // discarded value, which the next assertion reports along with the full output.
  json record = json::parse(described.out.substr(0, described.out.find('\n')), nullptr, false);
  ASSERT_FALSE(record.is_discarded()) << described.out;
  EXPECT_EQ(record["message"], "Automatic deployment description for app: " + clientAppID);
  // The description flattens the stored repository object into a repository_name string and leaves
  // out installation_ids.
  EXPECT_EQ(record["doc"].dump(), json({{"provider", "github"},
                                        {"repository_name", "example-org/shop-app"},
                                        {"branch", "main"},
                                        {"directory", "backend/app"},
                                        {"enabled", true}})
                                      .dump())
      << described.out;

  // Taking the count first shows that enabling an already enabled config writes nothing, not
  // merely that it prints the message.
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
  // Scripted answers in order: y to installing the App, 1 for the repository, develop as branch, /
  // as directory, n to enabling; without -y the enable question is asked.
  auto r = run({"deploy", "configure", "-a", "shop"}, "y\n1\ndevelop\n/\nn\n");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // No browser can be opened here: each page is named in a warning instead.
  EXPECT_THAT(
      Lines(r.err + r.out),
      ::testing::Contains(
          "To continue, navigate to https://github.com/apps/ostrel-vellor-tessary-test/installations/new"))
      << r.out << r.err;
  // The verification page is served by the emulator itself, so its URL is built from BaseURL,
  // while the install page is a fixed github.com address.
  const std::string verify = emu.BaseURL() + "/login/device";
  EXPECT_THAT(Lines(r.err + r.out), ::testing::Contains("To continue, navigate to " + verify))
      << r.out << r.err;
  EXPECT_THAT(Lines(r.out), ::testing::Contains("Please visit: " + verify + " and enter code 'WDJB-MJHT'"))
      << r.out;
  EXPECT_THAT(Lines(r.out), ::testing::Contains("Successfully authenticated")) << r.out;

  json stored = storedConfig();
  EXPECT_EQ(stored["enabled"], false);  // answered no to enabling
  EXPECT_EQ(stored["branch"], "develop");
  EXPECT_EQ(stored["directory"], "/");
}

TEST_F(DeployE2E, DecliningTheInstallationChangesNothing) {
  // The single n declines the installation, so configure stops before any repository question and
  // exits 1.
  auto r = run({"deploy", "configure", "-a", "shop"}, "n\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "configure failed: failed to install Ostrel Vellor Tessary Github App\n");
  EXPECT_EQ(patches(), 0);
  EXPECT_TRUE(storedConfig().empty());
}

TEST_F(DeployE2E, WithoutConfiguration) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string out;  // exact standard output
    std::string err;  // exact standard error
  };
  // Each command runs against an app that was never configured; output and error are compared
  // exactly, trailing text included.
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
    // Names the subcommand in any failure message from this iteration.
    SCOPED_TRACE(c.args[1]);
    auto r = run(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  // Checked after all three commands, since none of them may write a configuration.
  EXPECT_EQ(patches(), 0);
}

}  // namespace
}  // namespace tessary::testing
