// apps list, app describe and app delete through the real binary against the emulator. Every
// test has its own home, configuration, cache and working directories, signs in with an API key
// and seeds its apps straight through the emulator's admin API.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/app_fixture.h"
#include "support/e2e.h"

namespace tessary::testing {
namespace {

using nlohmann::json;

// Second project, added beside the fixture's kGroup by the constructor below, so that listing,
// describing and deleting can be checked across two projects.
constexpr char kBeta[] = "5f00000000000000000000b2";

// What seed returns: id and clientAppID come from the admin API's "_id" and "client_app_id"
// members, name and group are the arguments seed was given. A seed that gets no token or no app
// returns this with every field empty.
struct SeededApp {
  std::string id;
  std::string clientAppID;
  std::string name;
  std::string group;
};

// Signed in, seeing the fixture's project and a second one, kBeta.
class AppsE2E : public SignedInE2E {
 protected:
  // The emulator learns kBeta under the name "Beta", so the signed-in key sees two projects, the
  // fixture's own and this one.
  AppsE2E() : SignedInE2E(EmulatorOptions{.groups = {{kBeta, "Beta"}}}) {}

  // Creates an app through the admin API, as another client of the service would, all in one
  // admin session.
  SeededApp seed(const std::string& group, const std::string& name) {
    // One admin token serves every seed of a test: it is fetched on the first call and kept in
    // token.
    if (token.empty()) token = cli.AdminToken();
    // Without a token nothing is created, and the empty SeededApp is returned.
    if (token.empty()) return {};
    json app = cli.CreateApp(token, group, name);
    if (app.empty()) return {};
    // A member missing from the answer becomes an empty string rather than throwing.
    return {app.value("_id", ""), app.value("client_app_id", ""), name, group};
  }

  // The usage events the emulator recorded, as "<type> <group>/<app> <public key>".
  std::vector<std::string> trackedEvents() {
    std::vector<std::string> out;
    // The emulator's state without an "events" member counts as no events; any missing member of
    // an event becomes an empty part of its string.
    for (const auto& e : emu.State().value("events", json::array())) {
      out.push_back(e.value("event_type", "") + " " + e.value("group_id", "") + "/" + e.value("app_id", "") +
                    " " + e.value("public_api_key", ""));
    }
    return out;
  }

  std::vector<std::string> remainingAppIDs() {
    std::vector<std::string> out;
    // IDs in the order the emulator holds its apps; the deletion tests compare this whole list, so
    // both order and count matter.
    for (const auto& a : emu.State().value("apps", json::array())) out.push_back(a.value("_id", ""));
    return out;
  }

  // Admin token shared by every seed call of one test; empty until the first seed.
  std::string token;
};

TEST_F(AppsE2E, ListAndFilter) {
  // With no apps yet the command still succeeds and prints only the empty-list line.
  auto none = run({"apps", "list"});
  ASSERT_EQ(none.exit_code, 0) << none.err;
  EXPECT_EQ(none.out, "No available apps to show\n");

  // Seeded as shop, then blog in kBeta, then wiki. The listing below expects shop, wiki, blog, so
  // apps are grouped by project and not listed in creation order.
  const SeededApp shop = seed(kGroup, "shop");
  const SeededApp blog = seed(kBeta, "blog");
  const SeededApp wiki = seed(kGroup, "wiki");
  // The rows below are built from the seeded IDs, so a failed seed ends the test here.
  ASSERT_FALSE(HasFailure());

  // Projects in the order of the user's roles, each project's apps as the service lists them.
  auto all = run({"apps", "ls", "--disable-colors"});
  ASSERT_EQ(all.exit_code, 0) << all.err;
  auto rows = Lines(all.out);
  // Six lines: the count, the header, one line between header and rows that is not checked, and
  // one row for each of the three apps.
  ASSERT_EQ(rows.size(), 6u) << all.out;
  EXPECT_EQ(rows[0], "Found 3 apps");
  // rfind at position 0 tests that the line starts with the header text.
  EXPECT_EQ(rows[1].rfind("  Client App ID", 0), 0u) << rows[1];
  EXPECT_EQ(rows[3], "  " + shop.clientAppID + "     " + kGroup + "  " + shop.id);
  EXPECT_EQ(rows[4], "  " + wiki.clientAppID + "     " + kGroup + "  " + wiki.id);
  EXPECT_EQ(rows[5], "  " + blog.clientAppID + "     " + kBeta + "  " + blog.id);

  // Each case appends flags to apps list. "SHOP" finding shop shows that names match whatever
  // their case, and the project-and-name case finds nothing because both filters must hold and
  // shop is not in kBeta.
  struct Case {
    std::string name;
    std::vector<std::string> flags;
    std::vector<std::string> ids;  // empty: nothing matches
  } cases[] = {
      {"name in another case", {"--app", "SHOP"}, {shop.id}},
      {"client app ID prefix", {"-a", blog.clientAppID.substr(0, 6)}, {blog.id}},
      {"one project", {"--project", kGroup}, {shop.id, wiki.id}},
      {"project and name", {"--project", kBeta, "--app", "shop"}, {}},
      {"unknown name", {"--app", "nothing"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"apps", "list"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = run(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // No match is still a success: exit 0 and the empty-list line.
    if (c.ids.empty()) {
      EXPECT_EQ(r.out, "No available apps to show\n");
      continue;
    }
    auto out = Lines(r.out);
    // Three lines come before the rows, as in the unfiltered listing; for example, the one-project
    // case gives 2 + 3 = 5 lines.
    ASSERT_EQ(out.size(), c.ids.size() + 3) << r.out;
    EXPECT_EQ(out[0], "Found " + std::to_string(c.ids.size()) + " apps");
    for (size_t i = 0; i < c.ids.size(); ++i) {
      // _id is the last column, so only the line's end is checked and the widths of the other
      // columns do not matter.
      EXPECT_TRUE(out[i + 3].ends_with("  " + c.ids[i])) << out[i + 3];
    }
  }
}

TEST_F(AppsE2E, ListAsJSON) {
  const SeededApp shop = seed(kGroup, "shop");
  ASSERT_FALSE(HasFailure());
  auto r = run({"apps", "list", "-f", "json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto records = JsonLines(r.out);
  // Under -f json the whole table is a single record, not one record per app.
  ASSERT_EQ(records.size(), 1u) << r.out;
  EXPECT_EQ(records[0]["level"], "info");
  EXPECT_EQ(records[0]["message"], "Found 1 apps");
  EXPECT_EQ(records[0]["headers"], json::parse(R"(["Client App ID","Project ID","_id"])"));
  // Each row is an object keyed by the header names.
  EXPECT_EQ(
      records[0]["data"],
      json::array({json{{"Client App ID", shop.clientAppID}, {"Project ID", kGroup}, {"_id", shop.id}}}));
}

TEST_F(AppsE2E, DescribeByFlagAndFromInsideALocalApp) {
  const SeededApp shop = seed(kGroup, "shop");
  const SeededApp wiki = seed(kBeta, "wiki");
  ASSERT_FALSE(HasFailure());

  auto byFlag = run({"app", "describe", "--app", "shop"});
  ASSERT_EQ(byFlag.exit_code, 0) << byFlag.err;
  EXPECT_EQ(byFlag.out.rfind("App description\n", 0), 0u) << byFlag.out;
  EXPECT_THAT(Lines(byFlag.out), ::testing::Contains("  \"client_app_id\": \"" + shop.clientAppID + "\","))
      << byFlag.out;
  // Looking an app up by its name uses no deprecated path, so no warning line is printed.
  EXPECT_EQ(byFlag.out.find("Warning"), std::string::npos) << "nothing deprecated in use";

  // A local app pulled from wiki: running below its root needs no flag and asks nothing.
  const std::string root = cli.Work("/wiki");
  // A local app is built by hand: a root config and a meta file holding wiki's IDs and project.
  ASSERT_TRUE(WriteFile(root + "/root_config.json", "{\n    \"name\": \"wiki\"\n}\n"));
  ASSERT_TRUE(WriteFile(root + "/.kiv/meta.json", json{{"config_version", 20230101},
                                                       {"app_id", wiki.id},
                                                       {"group_id", wiki.group},
                                                       {"client_app_id", wiki.clientAppID}}
                                                      .dump(4)));
  // Creates the functions subdirectory, so the command below runs inside the app but not at its
  // root.
  ASSERT_TRUE(WriteFile(root + "/functions/.keep", ""));
  // No --app and no answer on standard input: the app can only come from the meta file above the
  // working directory.
  auto local = cli.Run({"app", "describe", "-f", "json"}, root + "/functions");
  ASSERT_EQ(local.exit_code, 0) << local.err;
  auto records = JsonLines(local.out);
  ASSERT_EQ(records.size(), 1u) << local.out;
  EXPECT_EQ(records[0]["message"], "App description");
  EXPECT_EQ(records[0]["doc"]["client_app_id"], wiki.clientAppID);
  EXPECT_EQ(records[0]["doc"]["name"], "wiki");
  // The emulator's hosting summary is all empty, so the document leaves it out.
  EXPECT_FALSE(records[0]["doc"].contains("hosting")) << records[0].dump();

  // One event for each describe, in run order. The second carries kBeta, the project taken from
  // the meta file.
  EXPECT_EQ(trackedEvents(),
            (std::vector<std::string>{
                "APP.DESCRIBE_APP " + std::string(kGroup) + "/" + shop.id + " " + kPublicKey,
                "APP.DESCRIBE_APP " + std::string(kBeta) + "/" + wiki.id + " " + kPublicKey}));
}

TEST_F(AppsE2E, DescribeWithSeveralAppsAsksWhichOne) {
  seed(kGroup, "shop");
  const SeededApp blog = seed(kBeta, "blog");
  ASSERT_FALSE(HasFailure());
  // The prompt lists shop (kGroup) before blog (kBeta), so the answer "2" picks blog.
  auto r = run({"app", "describe"}, "2\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(Lines(r.out), ::testing::Contains("? Select App")) << r.out;
  EXPECT_THAT(Lines(r.out), ::testing::Contains("  \"client_app_id\": \"" + blog.clientAppID + "\","))
      << r.out;
}

TEST_F(AppsE2E, DeleteSeveralGoesOnPastAFailure) {
  const SeededApp shop = seed(kGroup, "shop");
  const SeededApp wiki = seed(kGroup, "wiki");
  const SeededApp blog = seed(kBeta, "blog");
  const SeededApp keep = seed(kBeta, "keep");
  ASSERT_FALSE(HasFailure());
  // Only the next DELETE of wiki fails, with a 500 whose error text then appears in the table's
  // Details column.
  ASSERT_TRUE(emu.FailNext("DELETE", "/api/admin/v3.0/groups/" + wiki.group + "/apps/" + wiki.id, 500,
                           R"({"error":"wiki is busy","error_code":"InternalServerError"})"));

  // Apps can be named by client app ID or by name, in repeated flags or comma-separated; ghost
  // matches nothing. The "y" answers the one confirmation.
  auto r = run(
      {"app", "delete", "--app", shop.clientAppID, "-a", "wiki,ghost", "--app", "blog", "--disable-colors"},
      "y\n");
  // A failed deletion does not fail the command: the exit status is still 0.
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  auto out = Lines(r.out);
  ASSERT_GE(out.size(), 7u) << r.out;
  // Names that match nothing are reported first, before the question, and are left out of the
  // deletion.
  EXPECT_EQ(out[0], "Unable to delete certain apps because they were not found: ghost");
  EXPECT_EQ(std::count(out.begin(), out.end(), "? Are you sure you want to delete? (y/N) "), 1) << r.out;
  // ghost is not counted, so three attempts are made and two succeed.
  auto table = std::find(out.begin(), out.end(), "Successfully deleted 2/3 app(s)");
  ASSERT_NE(table, out.end()) << r.out;
  // Six lines from the summary to the end: the summary, the header, one line that is not checked,
  // and the three rows in the order the apps were named.
  ASSERT_EQ(out.end() - table, 6) << r.out;
  EXPECT_EQ(table[1].rfind("  ID ", 0), 0u);
  const std::string noDetails(12, ' ');  // as wide as "wiki is busy"
  EXPECT_EQ(table[3], "  " + shop.id + "  shop  true     " + noDetails) << r.out;
  EXPECT_EQ(table[4], "  " + wiki.id + "  wiki  false    wiki is busy") << r.out;
  EXPECT_EQ(table[5], "  " + blog.id + "  blog  true     " + noDetails) << r.out;

  // wiki survives its failed deletion, and keep was never named.
  EXPECT_EQ(remainingAppIDs(), (std::vector<std::string>{wiki.id, keep.id}));
  // Every attempted deletion is reported, the failed one included.
  const std::string pre = "APP.DELETE_APP ";
  EXPECT_EQ(trackedEvents(), (std::vector<std::string>{pre + kGroup + "/" + shop.id + " " + kPublicKey,
                                                       pre + kGroup + "/" + wiki.id + " " + kPublicKey,
                                                       pre + kBeta + "/" + blog.id + " " + kPublicKey}));
}

TEST_F(AppsE2E, DeleteAsJSONWithAutoConfirm) {
  const SeededApp shop = seed(kGroup, "shop");
  ASSERT_FALSE(HasFailure());
  auto r = run({"app", "delete", "--app", "shop", "--yes", "-f", "json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto records = JsonLines(r.out);
  // With --yes no question is asked, so the only record is the result table.
  ASSERT_EQ(records.size(), 1u) << "no question under --yes: " << r.out;
  EXPECT_EQ(records[0]["message"], "Successfully deleted 1/1 app(s)");
  EXPECT_EQ(records[0]["headers"], json::parse(R"(["ID","Name","Deleted","Details"])"));
  // Deleted is the string "true", not a JSON boolean, and Details is empty when nothing failed.
  EXPECT_EQ(records[0]["data"],
            json::array({json{{"Deleted", "true"}, {"Details", ""}, {"ID", shop.id}, {"Name", "shop"}}}));
  EXPECT_TRUE(remainingAppIDs().empty());
}

TEST_F(AppsE2E, DeleteChoosesFromAllAppsWhenNoneIsNamed) {
  const SeededApp shop = seed(kGroup, "shop");
  const SeededApp blog = seed(kBeta, "blog");
  ASSERT_FALSE(HasFailure());
  // Apps are chosen by option label, "<client app ID> (<project>)", and "y" then confirms.
  auto r = run({"app", "delete"}, blog.clientAppID + " (" + kBeta + ")\ny\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(Lines(r.out), ::testing::Contains("? Select App(s)")) << r.out;
  // The choice offers apps from both projects, shop included although it is not chosen.
  EXPECT_THAT(Lines(r.out), ::testing::Contains("  1) " + shop.clientAppID + " (" + kGroup + ")")) << r.out;
  EXPECT_THAT(Lines(r.out), ::testing::Contains("Successfully deleted 1/1 app(s)")) << r.out;
  EXPECT_EQ(remainingAppIDs(), std::vector<std::string>{shop.id});
}

TEST_F(AppsE2E, DeleteNamedAppWhenThereAreNoAppsFails) {
  // No app exists at all, and the error names no app, unlike the ghost error in the describe test.
  auto r = run({"app", "delete", "--app", "shop", "-f", "json"});
  EXPECT_EQ(r.exit_code, 1);
  // Under -f json the error is written to standard error as JSON records.
  auto records = JsonLines(r.err);
  ASSERT_FALSE(records.empty()) << r.err;
  EXPECT_EQ(records[0]["level"], "error");
  EXPECT_EQ(records[0]["err"], "app delete failed: failed to find app") << r.err;
}

TEST_F(AppsE2E, TelemetryOnStandardOutput) {
  const SeededApp shop = seed(kGroup, "shop");
  ASSERT_FALSE(HasFailure());

  // With --telemetry stdout the start and completion events are printed as lines among the
  // command's own output.
  auto list = run({"apps", "list", "--telemetry", "stdout"});
  ASSERT_EQ(list.exit_code, 0) << list.err;
  auto out = Lines(list.out);
  EXPECT_NE(std::find(out.begin(), out.end(), "apps list: COMMAND_START []"), out.end()) << list.out;
  EXPECT_NE(std::find(out.begin(), out.end(), "apps list: COMMAND_COMPLETE []"), out.end()) << list.out;
  EXPECT_NE(std::find(out.begin(), out.end(), "Found 1 apps"), out.end()) << list.out;

  // The profile remembers the mode; a failing run reports its error event.
  auto fail = run({"app", "describe", "--app", "ghost"});
  EXPECT_EQ(fail.exit_code, 1);
  out = Lines(fail.out);
  EXPECT_NE(std::find(out.begin(), out.end(), "app describe: COMMAND_START []"), out.end()) << fail.out;
  // The error event carries the error text under two keys, err and err_msg.
  EXPECT_NE(std::find(out.begin(), out.end(),
                      "app describe: COMMAND_ERROR [{err failed to find app 'ghost'} {err_msg failed to find "
                      "app 'ghost'}]"),
            out.end())
      << fail.out;
}

}  // namespace
}  // namespace tessary::testing
