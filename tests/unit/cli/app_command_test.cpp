// A command that acts on one app: the framework names the app before or after the command's own
// inputs are resolved, runs the handler's early checks, and hands the handler the app, failing in
// the command's name when it cannot.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cli/factory.h"
#include "cli/project_inputs.h"
#include "dosk/apps.h"
#include "profile/profile.h"
#include "support/process.h"

namespace tessary::cli {
namespace {

using testing::TempDir;
using testing::WriteFile;

// Stands in for a real app command: it records each step in trace together with the app ID the
// project metadata held at that moment, returns the preset results from Resolve and BeforeApp, and
// keeps the app passed to its handler.
class FakeAppCommand : public AppCommand, public CommandInputs, public InputResolver, public CommandFlags {
 public:
  // The order argument chooses whether the app's inputs are resolved before or after the command's
  // own Resolve; by default they come before.
  explicit FakeAppCommand(SkipAppPrompt prompt, AppInputsOrder order = AppInputsOrder::kBeforeCommandInputs)
      : AppCommand(prompt, order) {}

  ProjectInputs project;
  std::vector<std::string> trace;
  // Stays empty unless AppHandler runs, which the failure tests use to show the handler was never
  // reached.
  std::optional<dosk::App> handed;
  // What the command's own resolution and BeforeApp return.
  Result<void> ownInputs;
  Result<void> beforeApp;

  ProjectInputs& Project() override { return project; }
  // Registers the app flag against project.App, the same ProjectInputs this command exposes
  // through Project().
  std::vector<flags::Flag> Flags() override { return {AppFlagWithContext(&project.App, "")}; }
  InputResolver& Inputs() override { return *this; }
  // Records which app the inputs named when the command's own resolution ran.
  Result<void> Resolve(profile::Profile&, terminal::UI&) override {
    trace.push_back("resolve " + project.Meta.AppID);
    return ownInputs;
  }
  Result<void> BeforeApp(const Context&) override {
    trace.push_back("before app " + project.Meta.AppID);
    return beforeApp;
  }
  Result<void> AppHandler(const Context&, profile::Profile&, terminal::UI&, Clients&,
                          const dosk::App& app) override {
    trace.push_back("handler");
    handed = app;
    return {};
  }
};

// What one run produced: the exit status, everything written to the shared output stream, and the
// log lines.
struct Outcome {
  int status = -1;
  std::string out, log;
};

class AppCommandTest : public ::testing::Test {
 protected:
  // Lays out three working directories: app with a root config and readable metadata, broken whose
  // metadata is an unterminated JSON object, and outside with no metadata at all.
  void SetUp() override {
    ASSERT_TRUE(WriteFile(dir.Join("app/root_config.json"), R"({"name": "local"})"));
    ASSERT_TRUE(WriteFile(
        dir.Join("app/.kiv/meta.json"),
        R"({"config_version": 20230101, "app_id": "64b0", "group_id": "g2", "client_app_id": "new-fghij"})"));
    ASSERT_TRUE(WriteFile(dir.Join("broken/.kiv/meta.json"), "{"));
    ASSERT_TRUE(WriteFile(dir.Join("outside/keep"), ""));
  }

  // One run of "things make" with the working directory given and no answer on the input.
  Outcome run(FakeAppCommand& cmd, const std::string& workingDirectory, std::vector<std::string> extra = {}) {
    profile::Environment env{.config_dir = dir.Join("config"),
                             .cache_dir = dir.Join("cache"),
                             .working_directory = workingDirectory,
                             .getenv = nullptr};
    auto out = std::make_shared<terminal::StringOutStream>();
    auto log = std::make_shared<std::string>();
    // Output and error share one stream, so tests look for error lines in out; the empty input
    // stream leaves any prompt unanswered.
    ProcessIO io{.in = std::make_shared<terminal::StringInStream>(""),
                 .out = out,
                 .err = out,
                 .log = [log](std::string_view m) { *log += std::string(m) + "\n"; }};
    CommandFactory factory(std::make_unique<profile::Profile>("default", env), io);
    factory.SetStartupChecks({});
    // The no-op deleter lets the factory hold cmd through a shared_ptr without ever deleting the
    // object the test owns.
    std::shared_ptr<Command> shared(&cmd, [](Command*) {});
    auto root = factory.BuildRoot({
        {.Meta = {.Use = "things", .Description = "Manage things"},
         .SubCommands = {{.Meta = {.Use = "make", .Display = "thing make", .Description = "Make a thing"},
                          .Command = shared}}},
    });
    // Telemetry is turned off on every run, ahead of any extra arguments a test adds.
    std::vector<std::string> args{"things", "make", "--telemetry", "off"};
    args.insert(args.end(), extra.begin(), extra.end());
    Outcome r;
    r.status = factory.Run(*root, args);
    r.out = out->Text();
    r.log = *log;
    return r;
  }

  TempDir dir;
};

TEST_F(AppCommandTest, LocalAppIsNamedBeforeTheOwnInputsAndHandedToTheHandler) {
  // Both prompt settings give the same result because the local metadata already names the app, so
  // the empty input is never needed.
  for (SkipAppPrompt prompt : {SkipAppPrompt::kNo, SkipAppPrompt::kYes}) {
    FakeAppCommand cmd(prompt);
    Outcome r = run(cmd, dir.Join("app"));
    ASSERT_EQ(r.status, 0) << r.out << r.log;
    // The command's own Resolve already sees the local app ID, showing the app was named before it
    // ran.
    EXPECT_EQ(cmd.trace, (std::vector<std::string>{"resolve 64b0", "before app 64b0", "handler"}));
    ASSERT_TRUE(cmd.handed.has_value());
    EXPECT_EQ(cmd.handed->ID, "64b0");
    EXPECT_EQ(cmd.handed->GroupID, "g2");
    EXPECT_EQ(cmd.handed->ClientAppID, "new-fghij");
  }
}

TEST_F(AppCommandTest, FailuresToNameTheAppAreSetupFailuresOfTheCommand) {
  struct Case {
    std::string name;
    SkipAppPrompt prompt;
    std::string where;
    std::string wantLine;
  };
  // The outside directory holds no local app, so with prompting allowed the empty input leaves the
  // question unanswered; the broken directory fails while parsing its metadata even with the
  // prompt skipped.
  const std::vector<Case> cases = {
      {"unanswered app question", SkipAppPrompt::kNo, "outside",
       "thing make setup failed: no answer to \"App ID or Name\" on standard input (pass --app, or run in a "
       "terminal)"},
      {"unreadable local metadata", SkipAppPrompt::kYes, "broken",
       "thing make setup failed: failed to parse meta file at " + dir.Join("broken/.kiv/meta.json")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAppCommand cmd(c.prompt);
    Outcome r = run(cmd, dir.Join(c.where));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(c.wantLine + "\n"), std::string::npos) << r.out << r.log;
    // An empty trace shows that neither Resolve, BeforeApp nor the handler ran once naming the app
    // failed.
    EXPECT_TRUE(cmd.trace.empty());
  }
}

TEST_F(AppCommandTest, TheAppsInputsMayComeAfterTheOwnInputs) {
  FakeAppCommand cmd(SkipAppPrompt::kNo, AppInputsOrder::kAfterCommandInputs);
  Outcome r = run(cmd, dir.Join("app"));
  ASSERT_EQ(r.status, 0) << r.out << r.log;
  // With the app's inputs after the command's own, Resolve runs while the metadata app ID is still
  // empty, yet BeforeApp and the handler get the local app.
  EXPECT_EQ(cmd.trace, (std::vector<std::string>{"resolve ", "before app 64b0", "handler"}));
  ASSERT_TRUE(cmd.handed.has_value());
  EXPECT_EQ(cmd.handed->ID, "64b0");
}

// Whichever step fails first is the one reported, and nothing after it runs.
TEST_F(AppCommandTest, FailuresComeInTheOrderOfTheSteps) {
  struct Case {
    std::string name;
    AppInputsOrder order;
    std::string where;
    bool ownInputsFail;
    bool beforeAppFails;
    std::string wantLine;
    std::vector<std::string> wantTrace;
  };
  const std::string badMeta = "failed to parse meta file at " + dir.Join("broken/.kiv/meta.json");
  // The rows show the failing step decides the prefix: failures while naming the app or resolving
  // the command's own inputs read "setup failed", while a failing BeforeApp reads "failed", the
  // same as a handler error.
  const std::vector<Case> cases = {
      {"app's inputs before the own ones",
       AppInputsOrder::kBeforeCommandInputs,
       "broken",
       true,
       false,
       "thing make setup failed: " + badMeta,
       {}},
      {"own inputs before the app's",
       AppInputsOrder::kAfterCommandInputs,
       "broken",
       true,
       false,
       "thing make setup failed: own check",
       {"resolve "}},
      {"the app's inputs after the own ones",
       AppInputsOrder::kAfterCommandInputs,
       "broken",
       false,
       false,
       "thing make setup failed: " + badMeta,
       {"resolve "}},
      {"before the app, in the handler's name",
       AppInputsOrder::kBeforeCommandInputs,
       "app",
       false,
       true,
       "thing make failed: early check",
       {"resolve 64b0", "before app 64b0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAppCommand cmd(SkipAppPrompt::kYes, c.order);
    // Fail wraps the preset Error so the matching step returns it; the other step keeps its
    // default, a success.
    if (c.ownInputsFail) cmd.ownInputs = Fail(Error("own check"));
    if (c.beforeAppFails) cmd.beforeApp = Fail(Error("early check"));
    Outcome r = run(cmd, dir.Join(c.where));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(c.wantLine + "\n"), std::string::npos) << r.out << r.log;
    // The trace lists only steps that ran before the failure; in the second row the own check
    // stops the run first, so the broken metadata is never reported.
    EXPECT_EQ(cmd.trace, c.wantTrace);
    EXPECT_FALSE(cmd.handed.has_value());
  }
}

}  // namespace
}  // namespace tessary::cli
