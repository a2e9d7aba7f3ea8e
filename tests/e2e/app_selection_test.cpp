// How the commands that take their app from --app, the local app directory or a choice among the
// project's apps fail and in what order, through the real binary against the emulator: a check
// of the command's own comes before any request, an app that cannot be named is a setup failure,
// an app that cannot be found or chosen is a failure of the command itself.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/app_fixture.h"

namespace tessary::testing {
namespace {

using nlohmann::json;

// What a run should show: its exit status, and lines that must each be one whole line of its
// standard output or its standard error, in this order (other lines may come between).
struct Want {
  int exitCode;
  std::vector<std::string> errLines;
  std::vector<std::string> outLines = {};
};

void expectLinesInOrder(const std::string& text, const std::vector<std::string>& want) {
  std::vector<std::string> lines = Lines(text);
  auto at = lines.begin();
  for (const std::string& line : want) {
    at = std::find(at, lines.end(), line);
    EXPECT_NE(at, lines.end()) << "no line \"" << line << "\" in order in:\n" << text;
    if (at == lines.end()) return;
    ++at;
  }
}

class AppSelectionE2E : public SignedInAppE2E {
 protected:
  void SetUp() override {
    SignedInAppE2E::SetUp();
    if (HasFatalFailure()) return;
    json cart = cli.CreateApp(adminToken, kGroup, "cart");
    cartID = cart.value("_id", "");
    ASSERT_FALSE(cartID.empty());
    ASSERT_TRUE(WriteFile(cli.Work("/broken/.kiv/meta.json"), "{"));
    auto pulled = cli.Run({"pull", "--remote", "shop", "--local", "local", "-y"});
    ASSERT_EQ(pulled.exit_code, 0) << pulled.out << pulled.err;
  }

  // Runs `args` in `dir` below the working directory ("" for the working directory itself).
  ProcessResult runIn(const std::string& dir, std::vector<std::string> args,
                      const std::string& stdinText = "") {
    emu.ClearRequests();
    return cli.Run(std::move(args), dir.empty() ? "" : cli.Work("/" + dir), stdinText);
  }

  static void expect(const ProcessResult& r, const Want& want) {
    EXPECT_EQ(r.exit_code, want.exitCode) << r.out << r.err;
    expectLinesInOrder(r.err, want.errLines);
    expectLinesInOrder(r.out, want.outLines);
  }

  // Whether the project's apps were listed (once per product).
  bool listedApps() {
    return !cli.RequestsTo("GET", "/api/admin/v3.0/groups/" + std::string(kGroup) + "/apps").empty();
  }

  std::vector<json> logRequests(const std::string& app) {
    return cli.RequestsTo("GET", "/api/admin/v3.0/groups/" + std::string(kGroup) + "/apps/" + app + "/logs");
  }

  std::string cartID;
};

TEST_F(AppSelectionE2E, LogsList) {
  struct Case {
    std::string name;
    std::string dir;
    std::vector<std::string> args;
    std::string stdinText;
    Want want;
    bool listsApps;
    std::string loggedApp;  // the app whose logs were asked for, "" for none
  };
  const std::string noAnswer =
      "logs list failed: failed to select app: no answer to \"Select App\" on "
      "standard input (pass --app, or run in a terminal)";
  const std::string notFound = "logs list failed: failed to find app 'ghost'";
  const std::string badMeta =
      "logs list setup failed: failed to parse meta file at " + cli.Work("/broken/.kiv/meta.json");
  const std::string badStart =
      "logs list failed: invalid --start 1500-01-01T00:00:00.000+0000: log times lie in the years 1678 to "
      "2261";
  // clang-format off
  const std::vector<Case> cases = {
      {"unknown app", "", {"--app", "ghost"}, "", {1, {notFound}}, true, ""},
      {"unknown app in a project", "", {"--app", "ghost", "--project", kGroup}, "", {1, {notFound}}, true, ""},
      {"two apps and no answer", "", {}, "", {1, {noAnswer}}, true, ""},
      {"two apps, the second chosen", "", {}, "2\n", {0, {}, {"No available logs to show"}}, true, cartID},
      {"a bad date before the app", "", {"--app", "ghost", "--start", "1500-01-01"}, "", {1, {badStart}}, false, ""},
      {"the local app, asked for nothing", "local", {}, "", {0, {}, {"No available logs to show"}}, false, appID},
      {"--app over the local app", "local", {"--app", "cart"}, "", {0, {}}, true, cartID},
      {"unreadable local metadata", "broken", {"--app", "shop"}, "", {1, {badMeta}}, false, ""},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"logs", "list"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = runIn(c.dir, args, c.stdinText);
    expect(r, c.want);
    EXPECT_EQ(listedApps(), c.listsApps);
    EXPECT_EQ(logRequests(appID).size(), c.loggedApp == appID ? 1u : 0u);
    EXPECT_EQ(logRequests(cartID).size(), c.loggedApp == cartID ? 1u : 0u);
  }
}

TEST_F(AppSelectionE2E, SchemaGenerate) {
  ASSERT_TRUE(WriteFile(cli.Work("/local/sample.json"), R"({"name": "Rex"})"));
  struct Case {
    std::string name;
    std::string dir;
    std::vector<std::string> args;
    Want want;
    bool listsApps;
  };
  const std::string notFound = "schema generate failed: failed to find app 'ghost'";
  const std::string title = "title can only be used with --path flag, will be disregarded for this run";
  const std::vector<Case> cases = {
      {"outside a local app",
       "",
       {"--app", "shop"},
       {1,
        {"schema generate setup failed: directory '" + cli.Work() + "' is not a supported Tessary project"}},
       false},
      {"a bad limit before the local app",
       "",
       {"--limit", "0"},
       {1,
        {"schema generate setup failed: invalid limit: 0. Sample size must be within the range of 1 - "
         "50000"}},
       false},
      {"unreadable local metadata",
       "broken",
       {},
       {1,
        {"schema generate setup failed: failed to parse meta file at " + cli.Work("/broken/.kiv/meta.json")}},
       false},
      {"unknown app over the local app",
       "local",
       {"--app", "ghost", "--path", "sample.json"},
       {1, {notFound}},
       true},
      {"the title warning comes first",
       "local",
       {"--app", "ghost", "--title", "Pet"},
       {1, {notFound}, {title}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"schema", "generate"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = runIn(c.dir, args);
    expect(r, c.want);
    EXPECT_EQ(listedApps(), c.listsApps);
    EXPECT_TRUE(cli.RequestsTo("POST", appPath("/commands/generate_schema_from_json")).empty());
  }
}

// The local app's own app, gone from the service, is looked up by its client ID and not found.
TEST_F(AppSelectionE2E, SchemaGenerateForALocalAppGoneFromTheService) {
  auto gone = cli.Admin().Delete(appPath(), CliSandbox::Bearer(adminToken));
  ASSERT_TRUE(gone);
  ASSERT_TRUE(WriteFile(cli.Work("/local/sample.json"), R"({"name": "Rex"})"));
  auto r = runIn("local", {"schema", "generate", "--path", "sample.json"});
  expect(r, {1, {"schema generate failed: failed to find app '" + clientAppID + "'"}});
  EXPECT_TRUE(listedApps());
}

}  // namespace
}  // namespace tessary::testing
