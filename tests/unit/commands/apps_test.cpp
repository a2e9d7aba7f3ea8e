// apps list, app describe and app delete with the admin client replaced by a fake that records
// every call, a profile in a temporary directory and a UI that reads answers from a string.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/project_inputs.h"
#include "commands/apps/delete.h"
#include "commands/apps/describe.h"
#include "commands/apps/list.h"
#include "dosk/client.h"
#include "profile/profile.h"
#include "support/fake_dosk.h"
#include "support/process.h"
#include "terminal/ui.h"

namespace tessary::commands {
namespace {

using testing::FakeDosk;
using testing::TempDir;

// Stored in the profile at SetUp and expected verbatim at the end of every recorded track call.
constexpr char kPublicKey[] = "pub-key";

// Builds a listing entry. ClientAppID and Name are what commands match on, and the fake records
// GroupID and ID as group/id in its call log.
dosk::App app(std::string id, std::string clientAppID, std::string name, std::string group) {
  dosk::App a;
  a.ID = std::move(id);
  a.ClientAppID = std::move(clientAppID);
  a.Name = std::move(name);
  a.GroupID = std::move(group);
  return a;
}

// Every test gets a fresh profile in its own temporary directory, a FakeDosk whose calls, filters
// and errors are inspected afterwards, and a UI writing to in-memory streams.
class AppsCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    profile = std::make_unique<profile::Profile>(
        "default", profile::Environment{.config_dir = dir.Path(), .working_directory = dir.Path()});
    // The profile has to load before credentials can be set on it.
    ASSERT_TRUE(profile->Load());
    profile->SetCredentials({kPublicKey, "private-key", "", ""});
    // Usage events always fail: a command must carry on as if they had succeeded.
    dosk.errors.emplace("track", Error("tracking is down"));
    // A UI with no answers, so any unexpected question meets end of input. Tests that need
    // answers, auto-confirm or json call makeUI again.
    makeUI("");
  }

  // Makes new streams on each call, so out and err hold only the current run's text. When json is
  // set, every message is printed as a JSON object on a line of its own.
  void makeUI(std::string answers, bool autoConfirm = false, bool json = false) {
    out = std::make_shared<terminal::StringOutStream>();
    err = std::make_shared<terminal::StringOutStream>();
    terminal::UIConfig config{.DisableColors = true, .AutoConfirm = autoConfirm};
    if (json) {
      EXPECT_TRUE(config.OutputFormat.Set("json"));
    }
    ui = std::make_unique<terminal::UI>(
        config, std::make_shared<terminal::StringInStream>(std::move(answers)), out, err);
  }

  // Calls the handler as the command line would, with the fixture's context, profile, UI and
  // clients.
  Result<void> run(cli::Command& cmd) { return cmd.Handler(ctx, *profile, *ui, clients); }

  TempDir dir;
  std::unique_ptr<profile::Profile> profile;
  Context ctx = Context::Background();
  FakeDosk dosk;
  // Only the admin client is the fake; the other two client slots are null, so a command under
  // test must not reach them.
  cli::Clients clients{&dosk, nullptr, nullptr};
  std::shared_ptr<terminal::StringOutStream> out, err;
  std::unique_ptr<terminal::UI> ui;
};

// --- apps list ---

TEST_F(AppsCommands, ListShowsTheAppsInServiceOrderAndPassesTheFlagsAsFilter) {
  // The fake returns the apps unsorted, and the table must keep this order.
  dosk.apps = {app("id-3", "zeta-aaaaa", "zeta", "g2"), app("id-1", "alpha-bbbbb", "alpha", "g1"),
               app("id-2", "mid-ccccc", "mid", "g1")};
  apps::CommandList cmd;
  cmd.inputs.App = "Alpha";
  cmd.inputs.Project = "g1";
  cmd.inputs.Products = {"standard", "vellor"};

  ASSERT_TRUE(run(cmd));
  // Exactly one find call is made. App, Project (as GroupID) and Products reach the filter as
  // given; "Alpha" keeps its capital.
  ASSERT_EQ(dosk.filters.size(), 1u);
  EXPECT_EQ(dosk.filters[0].App, "Alpha");
  EXPECT_EQ(dosk.filters[0].GroupID, "g1");
  EXPECT_EQ(dosk.filters[0].Products, (std::vector<std::string>{"standard", "vellor"}));
  // Each column is as wide as its longest cell or header, with a two-space indent and two spaces
  // between columns. The header _id is padded to the four characters of id-3, hence its trailing
  // space.
  EXPECT_EQ(out->Text(),
            "Found 3 apps\n"
            "  Client App ID  Project ID  _id \n"
            "  -------------  ----------  ----\n"
            "  zeta-aaaaa     g2          id-3\n"
            "  alpha-bbbbb    g1          id-1\n"
            "  mid-ccccc      g1          id-2\n");
  EXPECT_EQ(err->Text(), "");
}

TEST_F(AppsCommands, ListWithoutAppsSaysSo) {
  apps::CommandList cmd;
  ASSERT_TRUE(run(cmd));
  EXPECT_EQ(out->Text(), "No available apps to show\n");
}

TEST_F(AppsCommands, ListReturnsTheClientErrorUnchanged) {
  // An error keyed "find" makes the fake's listing fail. Its message must reach the caller
  // unchanged, and nothing may be printed.
  dosk.errors.emplace("find", Error("group could not be found"));
  apps::CommandList cmd;
  cmd.inputs.Project = "nope";
  auto r = run(cmd);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "group could not be found");
  EXPECT_EQ(out->Text(), "");
}

// --- app describe ---

TEST_F(AppsCommands, DescribeTracksThenPrintsTheDescription) {
  // The run is find, then the usage event, then describe. The event's failure, set up in SetUp, is
  // swallowed.
  dosk.apps = {app("id-1", "shop-abcde", "shop", "g1")};
  dosk.description.ClientAppID = "shop-abcde";
  dosk.description.Name = "shop";
  dosk.description.DataSources = {{"zeta", "ostrel", "Cluster1"}, {"alpha", "ostrel", "Cluster0"}};
  apps::CommandDescribe cmd;
  cmd.inputs.App = "shop";

  ASSERT_TRUE(run(cmd)) << "a failing usage event must not fail the command";
  EXPECT_EQ(dosk.calls,
            (std::vector<std::string>{"find", "track APP.DESCRIBE_APP g1/id-1 pub-key", "describe g1/id-1"}));
  EXPECT_EQ(dosk.filters[0].App, "shop");
  // The document is the description's own JSON form: data sources sorted by name.
  const std::string text = out->Text();
  // rfind(prefix, 0) == 0 is a starts-with test.
  EXPECT_EQ(text.rfind("App description\n", 0), 0u) << text;
  EXPECT_LT(text.find("\"alpha\""), text.find("\"zeta\"")) << text;
  // No hosting, GraphQL, endpoints or services are set, so no deprecation warning is printed.
  EXPECT_EQ(text.find("Warning"), std::string::npos) << text;
}

// With local metadata present, the group and app IDs come from it, and no find call happens.
TEST_F(AppsCommands, DescribeInsideALocalAppUsesItsMetadataWithoutListing) {
  apps::CommandDescribe cmd;
  cmd.inputs.Meta.ConfigVersion = 20230101;
  cmd.inputs.Meta.AppID = "local-id";
  cmd.inputs.Meta.GroupID = "local-group";
  cmd.inputs.Meta.ClientAppID = "local-abcde";

  ASSERT_TRUE(run(cmd));
  EXPECT_EQ(dosk.calls, (std::vector<std::string>{"track APP.DESCRIBE_APP local-group/local-id pub-key",
                                                  "describe local-group/local-id"}));
}

// A find with no match stops before tracking. A failing describe still comes after the usage
// event, and its error reaches the caller unchanged.
TEST_F(AppsCommands, DescribeFailures) {
  struct Case {
    std::string name;
    std::vector<dosk::App> apps;
    std::optional<Error> describeErr;
    std::string message;
    std::vector<std::string> calls;
  } cases[] = {
      {"no app matches", {}, std::nullopt, "failed to find app 'shop'", {"find"}},
      {"description fails",
       {app("id-1", "shop-abcde", "shop", "g1")},
       Error("app not found"),
       "app not found",
       {"find", "track APP.DESCRIBE_APP g1/id-1 pub-key", "describe g1/id-1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dosk.apps = c.apps;
    // The fake persists across cases, so the describe error and the call log are reset each time.
    dosk.errors.erase("describe");
    if (c.describeErr) dosk.errors.emplace("describe", *c.describeErr);
    dosk.calls.clear();
    makeUI("");
    apps::CommandDescribe cmd;
    cmd.inputs.App = "shop";
    auto r = run(cmd);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), c.message);
    EXPECT_EQ(dosk.calls, c.calls);
    EXPECT_EQ(out->Text(), "");
  }
}

// The hosting warning fires if Hosting is enabled, has a status or has a URL, or if GraphQL has a
// URL; custom resolvers alone do not trigger it. An endpoints section or services list that is
// present, even empty, triggers its own warning. Warnings come in the order hosting, endpoints,
// services.
TEST_F(AppsCommands, DescribeWarnsAboutDeprecatedFeaturesInOrder) {
  const std::string hosting = "Warning: GraphQL and Hosting are deprecated.";
  const std::string endpoints = "Warning: HTTPS Endpoints and Data API are deprecated.";
  const std::string services = "Warning: Third Party Services are deprecated.";
  struct Case {
    std::string name;
    std::optional<dosk::HostingSummary> hosting;
    std::optional<dosk::GraphQLSummary> graphql;
    std::optional<dosk::HTTPEndpoints> endpoints;
    std::optional<std::vector<dosk::ServiceSummary>> services;
    std::vector<std::string> warnings;
  } cases[] = {
      {"nothing deprecated in use",
       dosk::HostingSummary{},
       dosk::GraphQLSummary{.CustomResolvers = {"r"}},
       std::nullopt,
       std::nullopt,
       {}},
      {"hosting enabled",
       dosk::HostingSummary{.Enabled = true},
       std::nullopt,
       std::nullopt,
       std::nullopt,
       {hosting}},
      {"hosting with a status only",
       dosk::HostingSummary{.Status = "setup_ok"},
       std::nullopt,
       std::nullopt,
       std::nullopt,
       {hosting}},
      {"hosting with a URL only",
       dosk::HostingSummary{.URL = "https://h"},
       std::nullopt,
       std::nullopt,
       std::nullopt,
       {hosting}},
      {"graphql with a URL",
       std::nullopt,
       dosk::GraphQLSummary{.URL = "https://g"},
       std::nullopt,
       std::nullopt,
       {hosting}},
      {"an empty endpoints section",
       std::nullopt,
       std::nullopt,
       dosk::HTTPEndpoints{},
       std::nullopt,
       {endpoints}},
      {"an empty services list",
       std::nullopt,
       std::nullopt,
       std::nullopt,
       std::vector<dosk::ServiceSummary>{},
       {services}},
      {"all of them",
       dosk::HostingSummary{.Enabled = true},
       dosk::GraphQLSummary{.URL = "https://g"},
       dosk::HTTPEndpoints{{dosk::EndpointSummary{"/r", "GET", "https://e"}}},
       std::vector<dosk::ServiceSummary>{{"svc", "http", {}}},
       {hosting, endpoints, services}},
  };
  dosk.apps = {app("id-1", "shop-abcde", "shop", "g1")};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dosk.description = {};
    dosk.description.Hosting = c.hosting;
    dosk.description.GraphQL = c.graphql;
    dosk.description.HTTPEndpoints = c.endpoints;
    dosk.description.ServiceDescs = c.services;
    // JSON output gives one object per line, so warnings and the description can be told apart by
    // position.
    makeUI("", false, /*json=*/true);
    apps::CommandDescribe cmd;
    cmd.inputs.App = "shop";
    ASSERT_TRUE(run(cmd));

    std::vector<nlohmann::json> lines;
    const std::string text = out->Text();
    // Splits the output at each newline and parses each line as JSON; text after the last newline
    // is ignored.
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(nlohmann::json::parse(text.substr(start, end - start)));
    }
    // Exactly one line follows the warnings: the description itself.
    ASSERT_EQ(lines.size(), c.warnings.size() + 1) << text;
    for (size_t i = 0; i < c.warnings.size(); ++i) {
      EXPECT_EQ(lines[i]["level"], "warn");
      const std::string msg = lines[i]["message"];
      EXPECT_EQ(msg.rfind(c.warnings[i], 0), 0u) << msg;
      // Each warning ends with the link to read more.
      EXPECT_NE(msg.find("removed by September 30, 2025.\nSee docs for more information: http"),
                std::string::npos)
          << msg;
    }
    EXPECT_EQ(lines.back()["message"], "App description");
    // The description was reset to {} at the top of each case, so its name is empty.
    EXPECT_EQ(lines.back()["doc"]["name"], "");
  }
}

// --- app delete ---

// Auto-confirm is on, so that the lookup alone decides what is deleted.
TEST_F(AppsCommands, DeleteLooksUpEachValueByClientAppIDThenName) {
  // Matching cases built on this list: "shared" is both id-3's client app ID and id-4's name, and
  // "dup" is the name of both id-5 and id-6.
  const std::vector<dosk::App> found = {
      app("id-1", "shop-aaaaa", "shop", "g1"), app("id-2", "blog-bbbbb", "blog", "g1"),
      app("id-3", "shared", "named-x", "g2"),  app("id-4", "other-ccccc", "shared", "g2"),
      app("id-5", "dup-ddddd", "dup", "g1"),   app("id-6", "dup-eeeee", "dup", "g2"),
  };
  struct Case {
    std::string name;
    std::vector<std::string> values;
    std::vector<std::string> deleted;  // app IDs, in order
    std::string warning;               // the unmatched values, or empty when all matched
  } cases[] = {
      {"client app ID then name, in the order given", {"blog", "shop-aaaaa"}, {"id-2", "id-1"}, ""},
      {"a client app ID wins over another app's name", {"shared"}, {"id-3"}, ""},
      {"of two apps with the same name the later one", {"dup"}, {"id-6"}, ""},
      {"a value given twice deletes twice", {"shop", "shop"}, {"id-1", "id-1"}, ""},
      {"a name and an ID of the same app", {"shop", "shop-aaaaa"}, {"id-1", "id-1"}, ""},
      {"names are matched exactly", {"SHOP", "shop-a"}, {}, "SHOP, shop-a"},
      {"unknown values are set aside", {"ghost", "blog", "phantom"}, {"id-2"}, "ghost, phantom"},
  };
  // Each value is tried first as a client app ID, then as an exact name. The last app with a given
  // name wins, and repeats are not merged, so each value deletes once.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dosk.apps = found;
    dosk.calls.clear();
    makeUI("", /*autoConfirm=*/true);
    apps::CommandDelete cmd;
    cmd.inputs.Apps = c.values;
    ASSERT_TRUE(run(cmd));

    std::vector<std::string> deleted;
    for (const auto& call : dosk.calls) {
      // A recorded call "delete g1/id-2" yields "id-2", the part after the slash.
      if (call.rfind("delete ", 0) == 0) deleted.push_back(call.substr(call.find('/') + 1));
    }
    EXPECT_EQ(deleted, c.deleted);
    const std::string text = out->Text();
    EXPECT_EQ(text.find("Are you sure"), std::string::npos) << "auto-confirm asks nothing";
    if (c.warning.empty()) {
      EXPECT_EQ(text.find("Unable to delete"), std::string::npos) << text;
    } else {
      // The list of unmatched values, joined with ", " in the order given, must open the output.
      EXPECT_EQ(
          text.rfind("Unable to delete certain apps because they were not found: " + c.warning + "\n", 0), 0u)
          << text;
    }
    if (c.deleted.empty()) {
      EXPECT_NE(text.find("No apps to delete\n"), std::string::npos) << text;
    }
  }
}

// The whole selection gets one confirmation. Then each app is deleted and tracked in turn, before
// the next app starts.
TEST_F(AppsCommands, DeleteAsksOnceThenDeletesAndTracksEachApp) {
  dosk.apps = {app("id-1", "shop-aaaaa", "shop", "g1"), app("id-2", "blog-bbbbb", "blog", "g2")};
  makeUI("y\n");
  apps::CommandDelete cmd;
  cmd.inputs.Apps = {"shop-aaaaa", "blog"};
  // An empty project reaches the filter as an empty GroupID, so apps from g1 and g2 are both
  // listed.
  cmd.inputs.Project = "";

  ASSERT_TRUE(run(cmd));
  ASSERT_EQ(dosk.filters.size(), 1u);
  EXPECT_EQ(dosk.filters[0].GroupID, "");
  EXPECT_EQ(dosk.filters[0].App, "") << "names are matched by the command, not the client";
  EXPECT_EQ(dosk.calls,
            (std::vector<std::string>{"find", "delete g1/id-1", "track APP.DELETE_APP g1/id-1 pub-key",
                                      "delete g2/id-2", "track APP.DELETE_APP g2/id-2 pub-key"}));
  const std::string text = out->Text();
  const size_t question = text.find("Are you sure you want to delete?");
  ASSERT_NE(question, std::string::npos) << text;
  EXPECT_EQ(text.find("Are you sure", question + 1), std::string::npos) << "asked once";
  // The Details column is empty for every success but still padded to its header's width.
  EXPECT_NE(text.find("Successfully deleted 2/2 app(s)\n"
                      "  ID    Name  Deleted  Details\n"
                      "  ----  ----  -------  -------\n"
                      "  id-1  shop  true            \n"
                      "  id-2  blog  true            \n"),
            std::string::npos)
      << text;
}

TEST_F(AppsCommands, DeleteGoesOnPastAFailureAndSucceeds) {
  dosk.apps = {app("id-1", "a-1", "one", "g1"), app("id-2", "a-2", "two", "g1"),
               app("id-3", "a-3", "three", "g1")};
  // Errors are keyed by the exact recorded call, so only the delete of g1/id-2 fails.
  dosk.errors.emplace("delete g1/id-2", Error("app id-2 is locked"));
  makeUI("", /*autoConfirm=*/true);
  apps::CommandDelete cmd;
  cmd.inputs.Apps = {"one", "two", "three"};

  // A per-app failure is reported in the row's Deleted and Details cells, not as the command's
  // result, and the count says 2/3.
  ASSERT_TRUE(run(cmd)) << "failures show in the table only";
  EXPECT_EQ(out->Text(),
            "Successfully deleted 2/3 app(s)\n"
            "  ID    Name   Deleted  Details           \n"
            "  ----  -----  -------  ------------------\n"
            "  id-1  one    true                       \n"
            "  id-2  two    false    app id-2 is locked\n"
            "  id-3  three  true                       \n");
  EXPECT_EQ(err->Text(), "");
  // The failed app still gets its usage event, and the loop goes on after it.
  EXPECT_EQ(std::count(dosk.calls.begin(), dosk.calls.end(), "track APP.DELETE_APP g1/id-2 pub-key"), 1);
  EXPECT_EQ(dosk.calls.back(), "track APP.DELETE_APP g1/id-3 pub-key");
}

// A "no" ends the command after the listing: no delete, no usage event, no summary.
TEST_F(AppsCommands, DeleteAnsweredNoDeletesNothingAndPrintsNothingMore) {
  dosk.apps = {app("id-1", "shop-aaaaa", "shop", "g1")};
  makeUI("n\n");
  apps::CommandDelete cmd;
  cmd.inputs.Apps = {"shop"};
  ASSERT_TRUE(run(cmd));
  EXPECT_EQ(dosk.calls, std::vector<std::string>{"find"});
  const std::string text = out->Text();
  EXPECT_NE(text.find("Are you sure you want to delete?"), std::string::npos);
  EXPECT_EQ(text.find("Successfully"), std::string::npos) << text;
  EXPECT_EQ(text.find("No apps"), std::string::npos) << text;
}

// With no names given, every listed app is offered as "clientAppID (group)" in listing order.
TEST_F(AppsCommands, DeleteWithoutNamesOffersEveryAppInServiceOrder) {
  dosk.apps = {app("id-1", "shop-aaaaa", "shop", "g1"), app("id-2", "blog-bbbbb", "blog", "g2"),
               app("id-3", "wiki-ccccc", "wiki", "g1")};
  // Choices by number and by text; the apps are deleted in the order offered.
  makeUI("3,blog-bbbbb (g2)\ny\n");
  apps::CommandDelete cmd;
  cmd.inputs.Project = "g9";
  ASSERT_TRUE(run(cmd));
  // The project still filters the listing even when the user picks from a list.
  EXPECT_EQ(dosk.filters[0].GroupID, "g9");
  const std::string text = out->Text();
  EXPECT_NE(text.find("Select App(s)"), std::string::npos) << text;
  for (const char* option : {"shop-aaaaa (g1)", "blog-bbbbb (g2)", "wiki-ccccc (g1)"}) {
    EXPECT_NE(text.find(option), std::string::npos) << option;
  }
  // The answer names wiki (option 3) before blog, yet blog is deleted first because it was offered
  // first.
  EXPECT_EQ(dosk.calls,
            (std::vector<std::string>{"find", "delete g2/id-2", "track APP.DELETE_APP g2/id-2 pub-key",
                                      "delete g1/id-3", "track APP.DELETE_APP g1/id-3 pub-key"}));
}

// Each case makes only the find call. An error arises only when a name matches nothing or the
// selection question gets no line at all; an empty answer line is a valid choice of nothing.
TEST_F(AppsCommands, DeleteWithNothingChosenOrFound) {
  struct Case {
    std::string name;
    std::vector<dosk::App> apps;
    std::vector<std::string> values;
    std::string answers;
    std::optional<std::string> error;  // else succeeds printing "No apps to delete"
  } cases[] = {
      {"no apps and no names", {}, {}, "", std::nullopt},
      {"no apps but a name", {}, {"shop"}, "", "failed to find app"},
      {"none selected", {app("id-1", "shop-aaaaa", "shop", "g1")}, {}, "\n", std::nullopt},
      {"the selection is not answered",
       {app("id-1", "shop-aaaaa", "shop", "g1")},
       {},
       "",
       R"x(no answer to "Select App(s)" on standard input (pass --app, or run in a terminal))x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dosk.apps = c.apps;
    dosk.calls.clear();
    makeUI(c.answers);
    apps::CommandDelete cmd;
    cmd.inputs.Apps = c.values;
    auto r = run(cmd);
    EXPECT_EQ(dosk.calls, std::vector<std::string>{"find"});
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Message(), *c.error);
      if (!c.values.empty()) {
        // Only a name that matches nothing produces ErrAppNotFound; the unanswered question is a
        // different error.
        EXPECT_TRUE(r.error().Is<cli::ErrAppNotFound>());
      }
    } else {
      ASSERT_TRUE(r) << r.error().Message();
      EXPECT_NE(out->Text().find("No apps to delete\n"), std::string::npos) << out->Text();
      EXPECT_EQ(out->Text().find("Are you sure"), std::string::npos);
    }
  }
}

// Delete passes a failed listing through unchanged, just as list does.
TEST_F(AppsCommands, DeleteReturnsTheListingErrorUnchanged) {
  dosk.errors.emplace("find", Error("group could not be found"));
  apps::CommandDelete cmd;
  cmd.inputs.Apps = {"shop"};
  cmd.inputs.Project = "nope";
  auto r = run(cmd);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "group could not be found");
}

}  // namespace
}  // namespace tessary::commands
