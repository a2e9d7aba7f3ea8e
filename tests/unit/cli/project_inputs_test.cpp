/*
 * Tests how ProjectInputs, ResolveApp, ResolveGroupID and the flag helpers turn flags, local app
 * metadata and typed answers into a chosen app or project. Each test builds a TestUI whose input
 * stream holds the scripted answers and whose output stream captures every question, then runs the
 * code against FakeDosk or FakeVellor. It checks the result, the captured text and, for FakeDosk,
 * the calls or filters it recorded. An input that ends before an answer surfaces as
 * terminal::PromptEOF, so an empty TestUI both proves that nothing was asked and drives the tests
 * of wrapped prompt errors.
 */
#include "cli/project_inputs.h"

#include <gtest/gtest.h>

#include "support/fake_dosk.h"
#include "support/fake_vellor.h"
#include "support/process.h"
#include "terminal/prompt.h"
#include "terminal/streams.h"

namespace tessary::cli {
namespace {

using testing::FakeDosk;
using testing::FakeVellor;
using testing::TempDir;

// Sets only the three fields that the fakes and the option texts use; Name and the rest stay
// default, and a test sets them itself when it checks them.
dosk::App RemoteApp(std::string id, std::string clientAppID, std::string groupID) {
  dosk::App app;
  app.ID = std::move(id);
  app.ClientAppID = std::move(clientAppID);
  app.GroupID = std::move(groupID);
  return app;
}

// A UI that reads `answers`, one line per question, and keeps what it shows.
struct TestUI {
  // out and err are declared before ui, so they are built first and ui receives live streams;
  // reordering the members would hand ui null pointers. autoConfirm feeds UIConfig.AutoConfirm,
  // which ConfirmDeletion obeys without printing anything.
  explicit TestUI(std::string answers, bool autoConfirm = false)
      : out(std::make_shared<terminal::StringOutStream>()),
        err(std::make_shared<terminal::StringOutStream>()),
        ui(terminal::UIConfig{.AutoConfirm = autoConfirm},
           std::make_shared<terminal::StringInStream>(std::move(answers)), out, err) {}
  // Tests search Text() for question titles and numbered options to tell whether a prompt was
  // shown.
  std::shared_ptr<terminal::StringOutStream> out;
  std::shared_ptr<terminal::StringOutStream> err;
  terminal::UI ui;
};

// Local app directories to run in.
class ProjectInputsResolve : public ::testing::Test {
 protected:
  // v2 has a root file naming app "local-abcde" and metadata at 20210101; v3 has a root file with
  // only a name and metadata at 20230101. outside is an ordinary directory, and broken holds a
  // meta.json of "{" that cannot parse. ASSERT stops the test if any file cannot be written.
  void SetUp() override {
    ASSERT_TRUE(
        testing::WriteFile(tmp.Join("v2/tavin_config.json"),
                           R"({"config_version": 20210101, "app_id": "local-abcde", "name": "local"})"));
    ASSERT_TRUE(testing::WriteFile(
        tmp.Join("v2/.kiv/meta.json"),
        R"({"config_version": 20210101, "app_id": "64a0", "group_id": "g1", "client_app_id": "local-abcde"})"));
    ASSERT_TRUE(testing::WriteFile(tmp.Join("v3/root_config.json"), R"({"name": "local"})"));
    ASSERT_TRUE(testing::WriteFile(
        tmp.Join("v3/.kiv/meta.json"),
        R"({"config_version": 20230101, "app_id": "64b0", "group_id": "g2", "client_app_id": "new-fghij"})"));
    ASSERT_TRUE(testing::WriteFile(tmp.Join("outside/keep"), ""));
    ASSERT_TRUE(testing::WriteFile(tmp.Join("broken/.kiv/meta.json"), "{"));
  }
  TempDir tmp;
};

// A wantVersion of 0 means Meta was left unfilled. With --app given inside v2, the flag is kept
// and the metadata is not carried, yet the Failures test shows the meta file is still parsed.
TEST_F(ProjectInputsResolve, FlagsLocalAppAndPrompt) {
  struct Case {
    const char* name;
    std::string dir;
    std::string flagApp;
    SkipAppPrompt skip;
    std::string answers;
    std::string wantApp;
    int wantVersion;
    bool wantAsked;
  };
  const Case cases[] = {
      {"the flag wins inside a local app", "v2/functions", "flag-app", SkipAppPrompt::kNo, "", "flag-app", 0,
       false},
      {"the local client app ID without a flag", "v2", "", SkipAppPrompt::kNo, "", "local-abcde", 20210101,
       false},
      // A 20230101 root file names no app: the metadata alone identifies it later.
      {"a 20230101 app fills only the metadata", "v3", "", SkipAppPrompt::kNo, "", "", 20230101, false},
      {"outside an app the question is asked", "outside", "", SkipAppPrompt::kNo, "typed-app\n", "typed-app",
       0, true},
      {"an empty answer stays empty", "outside", "", SkipAppPrompt::kNo, "\n", "", 0, true},
      {"the question can be skipped", "outside", "", SkipAppPrompt::kYes, "", "", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestUI t(c.answers);
    // Built fresh for each case because Resolve writes App and Meta into it.
    ProjectInputs in{.Project = "", .App = c.flagApp, .Products = {}, .Meta = {}};
    auto r = in.Resolve(t.ui, tmp.Join(c.dir), c.skip);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(in.App, c.wantApp);
    EXPECT_EQ(in.Meta.ConfigVersion, c.wantVersion);
    EXPECT_EQ(t.out->Text().find("App ID or Name") != std::string::npos, c.wantAsked) << t.out->Text();
  }
}

// Starting from v3/functions, below the app root, Resolve fills Meta from v3/.kiv/meta.json and
// sets RootDir to v3, the directory that holds .kiv.
TEST_F(ProjectInputsResolve, LocalMetadataIsCarried) {
  TestUI t("");
  ProjectInputs in;
  ASSERT_TRUE(in.Resolve(t.ui, tmp.Join("v3/functions"), SkipAppPrompt::kNo));
  EXPECT_EQ(in.Meta.AppID, "64b0");
  EXPECT_EQ(in.Meta.GroupID, "g2");
  EXPECT_EQ(in.Meta.ClientAppID, "new-fghij");
  EXPECT_EQ(in.Meta.RootDir, tmp.Join("v3"));
}

TEST_F(ProjectInputsResolve, Failures) {
  {
    // Unlike the answer "\n", which gives an empty app, input that ends gives an error rather than
    // an empty app.
    SCOPED_TRACE("input ends before the answer");
    TestUI t("");
    ProjectInputs in;
    auto r = in.Resolve(t.ui, tmp.Join("outside"), SkipAppPrompt::kNo);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is<terminal::PromptEOF>());
  }
  {
    // The parse failure wins over the flag, and the message names the meta file's full path.
    SCOPED_TRACE("an unreadable local app is reported even with --app");
    TestUI t("");
    ProjectInputs in{.App = "flag-app"};
    auto r = in.Resolve(t.ui, tmp.Join("broken"), SkipAppPrompt::kNo);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "failed to parse meta file at " + tmp.Join("broken/.kiv/meta.json"));
  }
}

// Filter copies Project into GroupID, and App and Products unchanged.
TEST(ProjectInputs, FilterCarriesTheFlags) {
  ProjectInputs in{.Project = "g1", .App = "shop", .Products = {"standard"}};
  dosk::AppFilter f = in.Filter();
  EXPECT_EQ(f.GroupID, "g1");
  EXPECT_EQ(f.App, "shop");
  EXPECT_EQ(f.Products, std::vector<std::string>{"standard"});
}

// Its IDs match RemoteApp("64a0", "shop-abcde", "g1"), so FakeDosk can serve the "get g1/64a0"
// lookup.
appconfig::Meta LocalMeta() {
  appconfig::Meta m;
  m.ConfigVersion = 20230101;
  m.AppID = "64a0";
  m.GroupID = "g1";
  m.ClientAppID = "shop-abcde";
  return m;
}

TEST(ResolveApp, LocalMetadataAnswersWithoutAFilter) {
  Context ctx = Context::Background();
  {
    // Without FetchDetails, the app is built from Meta alone: Name stays empty and FakeDosk
    // records no call.
    SCOPED_TRACE("without details no request is made");
    FakeDosk dosk;
    TestUI t("");
    auto app = ResolveApp(ctx, t.ui, dosk, AppOptions{.Meta = LocalMeta()});
    ASSERT_TRUE(app);
    EXPECT_EQ(app->ID, "64a0");
    EXPECT_EQ(app->GroupID, "g1");
    EXPECT_EQ(app->ClientAppID, "shop-abcde");
    EXPECT_EQ(app->Name, "");
    EXPECT_TRUE(dosk.calls.empty());
  }
  {
    // With FetchDetails, a single get is keyed by Meta's group and app IDs, and it supplies the
    // Name.
    SCOPED_TRACE("with details the app is fetched");
    FakeDosk dosk;
    dosk.apps = {RemoteApp("64a0", "shop-abcde", "g1")};
    dosk.apps[0].Name = "fetched";
    TestUI t("");
    auto app = ResolveApp(ctx, t.ui, dosk, AppOptions{.Meta = LocalMeta(), .FetchDetails = true});
    ASSERT_TRUE(app);
    EXPECT_EQ(app->Name, "fetched");
    EXPECT_EQ(dosk.calls, std::vector<std::string>{"get g1/64a0"});
  }
  {
    // A Filter.App ignores the local Meta: the filter reaches FakeDosk's find as given, and that
    // search's app is returned.
    SCOPED_TRACE("a named app is searched even inside a local app");
    FakeDosk dosk;
    dosk.apps = {RemoteApp("1", "other-x", "g9")};
    TestUI t("");
    auto app = ResolveApp(ctx, t.ui, dosk, AppOptions{.Meta = LocalMeta(), .Filter = {.App = "other"}});
    ASSERT_TRUE(app);
    EXPECT_EQ(app->ID, "1");
    ASSERT_EQ(dosk.filters.size(), 1u);
    EXPECT_EQ(dosk.filters[0].App, "other");
  }
}

// With no apps in the fake, the message quotes the name only when one was given. ErrAppNotFound
// keeps that name in App, which is empty in the unnamed case.
TEST(ResolveApp, NotFoundAndListingErrors) {
  Context ctx = Context::Background();
  for (auto [named, want] :
       {std::pair{"shop", "failed to find app 'shop'"}, std::pair{"", "failed to find app"}}) {
    FakeDosk dosk;
    TestUI t("");
    auto app = ResolveApp(ctx, t.ui, dosk, AppOptions{.Filter = {.App = named}});
    ASSERT_FALSE(app);
    EXPECT_EQ(app.error().Message(), want);
    ASSERT_TRUE(app.error().Is<ErrAppNotFound>());
    EXPECT_EQ(app.error().As<ErrAppNotFound>()->App, named);
  }

  // An error registered for "find" is returned as is, not turned into ErrAppNotFound.
  FakeDosk dosk;
  dosk.errors.emplace("find", Error("failed to list apps"));
  TestUI t("");
  auto app = ResolveApp(ctx, t.ui, dosk, AppOptions{.Filter = {.App = "shop"}});
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error().Message(), "failed to list apps");
}

// A single match is returned even with AllowCreate on, so the "Create New App" choice is never
// offered. The empty output confirms that no prompt was printed.
TEST(ResolveApp, OneMatchNeverAsks) {
  FakeDosk dosk;
  dosk.apps = {RemoteApp("1", "shop-a", "g1")};
  TestUI t("");  // any question would fail on the ended input
  auto app = ResolveApp(Context::Background(), t.ui, dosk,
                        AppOptions{.Filter = {.App = "shop"}, .AllowCreate = true});
  ASSERT_TRUE(app) << app.error().Message();
  EXPECT_EQ(app->ID, "1");
  EXPECT_EQ(t.out->Text(), "");
}

// Options read "ClientAppID (GroupID)" in listing order with duplicates kept, and "Create New App"
// is appended only with AllowCreate. The answer may be the option text or its 1-based number.
// Answering "1" picks the text "shop-a (g1)", shared by options 1 and 3, and the result is app 3.
// Choosing "Create New App" yields a record with empty ID, ClientAppID and GroupID.
TEST(ResolveApp, SeveralMatchesAreChosenFrom) {
  struct Case {
    const char* name;
    bool allowCreate;
    std::string answer;
    std::string wantID;  // "" for the new-app record
    std::vector<std::string> wantOptions;
  };
  const Case cases[] = {
      {"an app by its option text", false, "shop-b (g2)", "2", {"shop-a (g1)", "shop-b (g2)", "shop-a (g1)"}},
      {"an app by number", true, "2", "2", {"shop-a (g1)", "shop-b (g2)", "shop-a (g1)", "Create New App"}},
      {"the later of two equal options", false, "1", "3", {"shop-a (g1)", "shop-b (g2)", "shop-a (g1)"}},
      {"a new app",
       true,
       "Create New App",
       "",
       {"shop-a (g1)", "shop-b (g2)", "shop-a (g1)", "Create New App"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDosk dosk;
    dosk.apps = {RemoteApp("1", "shop-a", "g1"), RemoteApp("2", "shop-b", "g2"),
                 RemoteApp("3", "shop-a", "g1")};
    TestUI t(c.answer + "\n");
    auto app = ResolveApp(Context::Background(), t.ui, dosk,
                          AppOptions{.Filter = {.App = "shop"}, .AllowCreate = c.allowCreate});
    ASSERT_TRUE(app) << app.error().Message();
    EXPECT_EQ(app->ID, c.wantID);
    if (c.wantID.empty()) {
      EXPECT_EQ(app->ClientAppID, "");
      EXPECT_EQ(app->GroupID, "");
    }
    // For example, four options print "? Select App" and then lines "  1) shop-a (g1)" through "
    // 4) Create New App".
    std::string listed = "? Select App\n";
    for (size_t i = 0; i < c.wantOptions.size(); ++i)
      listed += Sprintf("  %d) %s\n", i + 1, c.wantOptions[i]);
    EXPECT_NE(t.out->Text().find(listed), std::string::npos) << t.out->Text();
  }
}

// The ended input is wrapped with "failed to select app:" and a hint naming --app, while
// Is<PromptEOF> still matches through the wrap.
TEST(ResolveApp, EndedInputIsWrapped) {
  FakeDosk dosk;
  dosk.apps = {RemoteApp("1", "shop-a", "g1"), RemoteApp("2", "shop-b", "g2")};
  TestUI t("");
  auto app = ResolveApp(Context::Background(), t.ui, dosk, AppOptions{.Filter = {.App = "shop"}});
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error().Message(),
            "failed to select app: no answer to \"Select App\" on standard input (pass --app, or run in a "
            "terminal)");
  EXPECT_TRUE(app.error().Is<terminal::PromptEOF>());
}

// A single project is returned without a question. With several, each option reads "Name - ID",
// and typing an option's text returns its ID.
TEST(ResolveGroupID, ChoosesTheProject) {
  {
    SCOPED_TRACE("one project, no question");
    FakeVellor vellor;
    vellor.groups = {{"g1", "Only"}};
    TestUI t("");
    auto id = ResolveGroupID(t.ui, vellor);
    ASSERT_TRUE(id) << id.error().Message();
    EXPECT_EQ(*id, "g1");
    EXPECT_EQ(t.out->Text(), "");
  }
  {
    SCOPED_TRACE("several projects");
    FakeVellor vellor;
    vellor.groups = {{"g1", "First"}, {"g2", "Second"}};
    TestUI t("Second - g2\n");
    auto id = ResolveGroupID(t.ui, vellor);
    ASSERT_TRUE(id) << id.error().Message();
    EXPECT_EQ(*id, "g2");
    EXPECT_NE(t.out->Text().find("? Vellor Project\n  1) First - g1\n  2) Second - g2\n"), std::string::npos)
        << t.out->Text();
  }
}

// No groups gives ErrGroupNotFound; ended input is wrapped with a hint naming --project; a failing
// fake passes its message through.
TEST(ResolveGroupID, Failures) {
  {
    FakeVellor vellor;
    TestUI t("");
    auto id = ResolveGroupID(t.ui, vellor);
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().Message(), "failed to find group");
    EXPECT_TRUE(id.error().Is<ErrGroupNotFound>());
  }
  {
    FakeVellor vellor;
    vellor.groups = {{"g1", "First"}, {"g2", "Second"}};
    TestUI t("");
    auto id = ResolveGroupID(t.ui, vellor);
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().Message(),
              "failed to select group id: no answer to \"Vellor Project\" on standard input (pass --project, "
              "or run in a terminal)");
    EXPECT_TRUE(id.error().Is<terminal::PromptEOF>());
  }
  {
    FakeVellor vellor;
    vellor.fail = true;
    TestUI t("");
    auto id = ResolveGroupID(t.ui, vellor);
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().Message(), "Vellor server is not available");
  }
}

// Flags print in the given order after "tessary" and the command; a nullopt value prints the flag
// alone.
TEST(CommandDisplay, PrintsFlagsInOrder) {
  EXPECT_EQ(CommandDisplay("pull", {}), "tessary pull");
  EXPECT_EQ(CommandDisplay("apps create", {{"name", "shop"}, {"dry-run", std::nullopt}, {"project", "g1"}}),
            "tessary apps create --name shop --dry-run --project g1");
}

// Only "y" confirms here, while "no" and an empty line decline. Ended input is an error rather
// than a refusal.
TEST(ConfirmDeletion, AutoConfirmAndAnswers) {
  {
    SCOPED_TRACE("auto-confirm asks nothing");
    TestUI t("", /*autoConfirm=*/true);
    auto ok = ConfirmDeletion(t.ui);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(*ok);
    EXPECT_EQ(t.out->Text(), "");
  }
  for (auto [answer, want] : {std::pair{"y\n", true}, std::pair{"no\n", false}, std::pair{"\n", false}}) {
    SCOPED_TRACE(answer);
    TestUI t(answer);
    auto ok = ConfirmDeletion(t.ui);
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, want);
    EXPECT_NE(t.out->Text().find("Are you sure you want to delete?"), std::string::npos);
  }
  TestUI t("");
  auto ok = ConfirmDeletion(t.ui);
  ASSERT_FALSE(ok);
  EXPECT_TRUE(ok.error().Is<terminal::PromptEOF>());
}

// Each helper returns a flag that registers into a FlagSet, and Lookup exposes its name,
// shorthand, usage, hidden state and setter. The app usage is a fixed lead-in followed by the
// given context.
TEST(FlagBuilders, NamesTextsAndValues) {
  std::string app, project;
  std::vector<std::string> products;
  dosk::AppConfigVersion version;
  flags::FlagSet fs;
  AppFlagWithContext(&app, "to create an entry in its Access List").Register(fs);
  ProjectFlag(&project).Register(fs);
  ProductFlag(&products).Register(fs);
  ConfigVersionFlag(&version, "Specify the app config version to export as").Register(fs);

  const flags::FlagSpec* a = fs.Lookup("app");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->shorthand, "a");
  EXPECT_EQ(a->usage, "Specify the name or ID of an Tessary to create an entry in its Access List");
  EXPECT_FALSE(a->hidden);

  const flags::FlagSpec* p = fs.Lookup("project");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->shorthand, "");
  EXPECT_EQ(p->usage, "Specify the ID of a Ostrel Vellor project");

  flags::FlagSpec* prod = fs.Lookup("product");
  ASSERT_NE(prod, nullptr);
  EXPECT_TRUE(prod->hidden);
  EXPECT_EQ(prod->usage, "Specify the Tessary product(s) (Allowed values: \"standard\", \"vellor\")");
  // Only shown, not checked: any product passes.
  ASSERT_TRUE(prod->set("standard,other"));
  EXPECT_EQ(products, (std::vector<std::string>{"standard", "other"}));

  flags::FlagSpec* cv = fs.Lookup("config-version");
  ASSERT_NE(cv, nullptr);
  EXPECT_TRUE(cv->hidden);
  EXPECT_EQ(cv->usage, "Specify the app config version to export as");
  // The setter parses into version; the value "2021" is rejected.
  ASSERT_TRUE(cv->set("20210101"));
  EXPECT_EQ(version.Value(), 20210101);
  EXPECT_FALSE(cv->set("2021"));

  std::string described;
  flags::FlagSet fs2;
  // AppFlagWithDescription uses the given text as the whole usage, with no lead-in added.
  AppFlagWithDescription(&described, "Name of the app to pull").Register(fs2);
  ASSERT_NE(fs2.Lookup("app"), nullptr);
  EXPECT_EQ(fs2.Lookup("app")->usage, "Name of the app to pull");
}

}  // namespace
}  // namespace tessary::cli
