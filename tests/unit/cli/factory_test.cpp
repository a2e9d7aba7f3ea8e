/*
 * Drives CommandFactory end to end: each run builds a fresh factory over in-memory streams with a
 * profile rooted in a temporary directory, adds a root holding one group with one fake command,
 * runs an argument list and captures exit status, output, error and log. The tests pin down the
 * order of startup checks, input resolution and handler, how setup, handler and parse failures are
 * reported and when usage comes with them, which profile file is saved, the output target file,
 * JSON error records, interrupt cancellation, and the built-in help, version and completion
 * commands.
 */
#include "cli/factory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>

#include "base/feedback.h"
#include "profile/profile.h"
#include "support/process.h"
#include "terminal/log.h"

namespace tessary::cli {
namespace {

using testing::ReadFile;
using testing::TempDir;

// A command whose input resolution and handler do what the test says, recording what it saw.
class FakeCommand : public Command, public CommandInputs, public InputResolver, public CommandFlags {
 public:
  // Preset failures and hooks a test sets before the run; during_handler receives the command's
  // context, which the interrupt test relies on.
  std::optional<Error> resolve_error;
  std::optional<Error> handler_error;
  std::function<void(const Context&)> during_handler;
  bool throw_in_handler = false;
  std::vector<std::string>* trace = nullptr;
  bool handled = false;
  // Set when each of the three clients handed to the handler converts to true.
  bool clients_complete = false;
  std::string profile_name;
  std::string name_flag;

  std::vector<flags::Flag> Flags() override {
    return {
        flags::StringFlag{.Meta = {.Name = "name", .Usage = {.Description = "A name"}}, .Value = &name_flag}};
  }
  InputResolver& Inputs() override { return *this; }
  Result<void> Resolve(profile::Profile&, terminal::UI&) override {
    if (trace) trace->push_back("resolve");
    if (resolve_error) return Fail(*resolve_error);
    return {};
  }
  Result<void> Handler(const Context& ctx, profile::Profile& p, terminal::UI& ui, Clients& c) override {
    if (trace) trace->push_back("handler");
    handled = true;
    profile_name = p.Name();
    clients_complete = c.Dosk && c.Vellor && c.HostingAsset;
    // Printing through the UI is how the output and output-target tests see that the handler ran.
    ui.Print(terminal::NewTextLog("handler output"));
    if (during_handler) during_handler(ctx);
    if (throw_in_handler) throw std::runtime_error("stray exception");
    if (handler_error) return Fail(*handler_error);
    return {};
  }
};

struct Outcome {
  int status = -1;
  std::string out, err, log;
};

// One process run: a fresh factory over string streams, a profile in the test's own directory,
// and a table with a group holding one runnable command.
class FactoryTest : public ::testing::Test {
 protected:
  TempDir dir;
  // Shared so the command tree can hold it while the test still reads what it recorded after the
  // run.
  std::shared_ptr<FakeCommand> cmd = std::make_shared<FakeCommand>();
  StartupChecks checks;

  std::string configDir() const { return dir.Join("config"); }
  std::string profileFile(const std::string& name) const {
    // Profiles are looked for as a YAML file named after the profile inside a subfolder of the
    // config directory; tests only check whether it exists.
    return configDir() + "/tessary-cli/" + name + ".yaml";
  }

  Outcome run(std::vector<std::string> args) {
    profile::Environment env{.config_dir = configDir(),
                             .cache_dir = dir.Join("cache"),
                             .working_directory = dir.Path(),
                             .getenv = nullptr};
    auto out = std::make_shared<terminal::StringOutStream>();
    auto err = std::make_shared<terminal::StringOutStream>();
    auto log = std::make_shared<std::string>();
    // The log callback collects lines apart from out and err, and is where parser messages and the
    // output-target failure are expected.
    ProcessIO io{.in = std::make_shared<terminal::StringInStream>(""),
                 .out = out,
                 .err = err,
                 .log = [log](std::string_view m) { *log += std::string(m) + "\n"; }};
    CommandFactory factory(std::make_unique<profile::Profile>("default", env), io);
    // Each run passes the fixture's current checks, so hooks a test stores in checks beforehand
    // take part in that run.
    factory.SetStartupChecks(checks);
    // The group also answers to its alias, and the command's Display name is what failure lines
    // begin with.
    auto root = factory.BuildRoot({
        {.Meta = {.Use = "things", .Aliases = {"thing"}, .Description = "Manage things"},
         .SubCommands = {{.Meta = {.Use = "make", .Display = "thing make", .Description = "Make a thing"},
                          .Command = cmd}}},
    });
    Outcome r;
    r.status = factory.Run(*root, args);
    r.out = out->Text();
    r.err = err->Text();
    r.log = *log;
    return r;
  }
};

// Start of the root usage text that input and parse failures print, even though the failing
// command sits deeper in the tree.
constexpr std::string_view kRootUsageStart = "Usage:\n  tessary [command]\n";

TEST_F(FactoryTest, GroupAloneShowsItsHelpWithoutTouchingTheProfile) {
  Outcome r = run({"things"});
  EXPECT_EQ(r.status, 0);
  // rfind at position 0 tests whether the output begins with the group's help.
  EXPECT_EQ(r.out.rfind("Manage things\n\nUsage:\n  tessary things [command]\n", 0), 0u) << r.out;
  EXPECT_FALSE(std::filesystem::exists(profileFile("default")));
  EXPECT_FALSE(cmd->handled);
}

TEST_F(FactoryTest, SuccessResolvesAndSavesTheDefaultProfile) {
  Outcome r = run({"thing", "make", "--telemetry", "off", "--name", "x"});
  EXPECT_EQ(r.status, 0) << r.err << r.log;
  EXPECT_TRUE(cmd->handled);
  EXPECT_TRUE(cmd->clients_complete);
  EXPECT_EQ(cmd->profile_name, "default");
  EXPECT_EQ(cmd->name_flag, "x");
  EXPECT_EQ(r.out, "handler output\n");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(std::filesystem::exists(profileFile("default")));
}

TEST_F(FactoryTest, NamedProfileIsTheOneWritten) {
  Outcome r = run({"things", "make", "--profile", "work", "--telemetry", "off"});
  EXPECT_EQ(r.status, 0) << r.err << r.log;
  EXPECT_EQ(cmd->profile_name, "work");
  EXPECT_TRUE(std::filesystem::exists(profileFile("work")));
  // The profile flag replaces the default rather than adding to it: only the named file is
  // written.
  EXPECT_FALSE(std::filesystem::exists(profileFile("default")));
}

TEST_F(FactoryTest, StepsRunInOrder) {
  std::vector<std::string> trace;
  cmd->trace = &trace;
  checks.version = [&](auto&&...) { trace.push_back("version"); };
  checks.service_info = [&](auto&&...) { trace.push_back("info"); };
  ASSERT_EQ(run({"things", "make", "--telemetry", "off"}).status, 0);
  // Both startup hooks run before the command's own input resolution, which in turn precedes the
  // handler.
  EXPECT_EQ(trace, (std::vector<std::string>{"version", "info", "resolve", "handler"}));
}

TEST_F(FactoryTest, InputFailurePrintsRootUsageThenTheSetupError) {
  cmd->resolve_error = Error("no app found");
  Outcome r = run({"things", "make", "--telemetry", "off"});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(cmd->handled);
  EXPECT_EQ(r.out.rfind(kRootUsageStart, 0), 0u) << r.out;
  // the usage is followed by one blank line
  const std::string tail = "Use \"tessary [command] --help\" for more information about a command.\n\n";
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
  // The setup error goes to err after the usage, prefixed with the command's display name.
  EXPECT_EQ(r.err, "thing make setup failed: no app found\n");
}

TEST_F(FactoryTest, InputFailureThatHidesUsagePrintsOnlyTheError) {
  // An error from ErrProjectInvalid is reported without usage, as the empty out shows.
  cmd->resolve_error = feedback::ErrProjectInvalid("/nowhere", false);
  Outcome r = run({"things", "make", "--telemetry", "off"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "thing make setup failed: directory '/nowhere' does not exist\n");
}

TEST_F(FactoryTest, HandlerFailurePrintsNoUsageButItsFollowUps) {
  cmd->handler_error =
      feedback::NewErr(Error("invalid session"), {feedback::ErrSuggestion("tessary login"),
                                                  feedback::ErrReferenceLink("https://docs/a"),
                                                  feedback::ErrReferenceLink("https://docs/b")});
  Outcome r = run({"things", "make", "--telemetry", "off"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "thing make failed: invalid session\n");
  // The suggestion and reference links attached with NewErr follow the handler's own output on
  // out, while err keeps only the one-line failure.
  EXPECT_EQ(r.out,
            "handler output\n"
            "Try instead: tessary login\n"
            "For more information\n"
            "  https://docs/a\n"
            "  https://docs/b\n");
}

TEST_F(FactoryTest, StrayExceptionBecomesAHandlerFailure) {
  cmd->throw_in_handler = true;
  Outcome r = run({"things", "make", "--telemetry", "off"});
  EXPECT_EQ(r.status, 1);
  // An exception escaping the handler is caught and reported like a returned error, with a fixed
  // prefix before its message text.
  EXPECT_EQ(r.err, "thing make failed: unexpected internal error: stray exception\n");
}

TEST_F(FactoryTest, ParseErrorsPrintRootUsageAndTheParserMessage) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"nope"}, "unknown command \"nope\" for \"tessary\""},
      {{"things", "make", "--bogus"}, "unknown flag: --bogus"},
      {{"things", "make", "-f", "xml"},
       "invalid argument \"xml\" for \"-f, --output-format\" flag: unsupported value, use one of [json] "
       "instead"},
      {{"things", "make", "--telemetry", "maybe"},
       "invalid argument \"maybe\" for \"--telemetry\" flag: unsupported value, use one of [on, off] "
       "instead"},
  };
  for (const auto& c : cases) {
    Outcome r = run(c.args);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_EQ(r.out.rfind(kRootUsageStart, 0), 0u) << c.message;
    // Parser messages go to the log, not to err, and no profile is saved by any of these runs.
    EXPECT_EQ(r.log, c.message + "\n");
    EXPECT_EQ(r.err, "");
  }
  EXPECT_FALSE(std::filesystem::exists(profileFile("default")));
}

TEST_F(FactoryTest, OutputTargetAppendsOutputAndErrorsButNotUsage) {
  const std::string target = dir.Join("out.txt");
  cmd->resolve_error = Error("boom");
  // Two failing runs against the same target show that writing appends to the file instead of
  // truncating it.
  for (int i = 0; i < 2; ++i) {
    Outcome r = run({"things", "make", "--telemetry", "off", "-o", target});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.rfind(kRootUsageStart, 0), 0u);
    EXPECT_EQ(r.err, "");
  }
  cmd->resolve_error.reset();
  ASSERT_EQ(run({"things", "make", "--telemetry", "off", "--output-target", target}).status, 0);
  // Only the failure lines and the handler output reach the target; the usage text still goes to
  // out.
  EXPECT_EQ(ReadFile(target).value_or(""),
            "thing make setup failed: boom\n"
            "thing make setup failed: boom\n"
            "handler output\n");
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  // Mask 0117 covers owner and group execute and every bit for others, so a zero result means none
  // of them is set.
  EXPECT_EQ(st.st_mode & 0117, 0u) << "no execute bits and nothing for others";
}

TEST_F(FactoryTest, UnopenableOutputTargetIsFatalBeforeAnythingRuns) {
  Outcome r = run({"things", "make", "--telemetry", "off", "-o", dir.Join("missing/dir/out.txt")});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(cmd->handled);
  // The log begins with the open failure, carrying the system's reason text as written.
  EXPECT_EQ(r.log.rfind("failed to open target file: open " + dir.Join("missing/dir/out.txt") +
                            ": No such file or directory",
                        0),
            0u)
      << r.log;
  EXPECT_EQ(r.out, "");
}

TEST_F(FactoryTest, JSONOutputFormatsTheErrorRecord) {
  cmd->handler_error = Error("broken <thing>");
  Outcome r = run({"things", "make", "--telemetry", "off", "-f", "json"});
  EXPECT_EQ(r.status, 1);
  // In JSON mode the error is one record on err that starts with a time field; angle brackets in
  // the message are escaped as unicode sequences.
  EXPECT_NE(r.err.find("\"level\":\"error\",\"err\":\"thing make failed: broken \\u003cthing\\u003e\"}"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.rfind("{\"time\":", 0), 0u);
}

TEST_F(FactoryTest, ProfileThatCannotBeResolvedStopsBeforeTheCommand) {
  // A file where the configuration directory should be makes resolving the profile fail.
  ASSERT_TRUE(testing::WriteFile(configDir(), "not a directory"));
  Outcome r = run({"things", "make", "--telemetry", "off"});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(cmd->handled);
  EXPECT_EQ(r.out, "");
  // reported through the UI, without usage
  EXPECT_EQ(r.err.rfind("failed to load CLI profile: ", 0), 0u) << r.err << r.log;
  // Nothing goes to the log in this case, unlike parse failures.
  EXPECT_EQ(r.log, "");
}

TEST_F(FactoryTest, InterruptCancelsTheCommandContext) {
  bool cancelled = false;
  cmd->during_handler = [&](const Context& ctx) {
    // Raising SIGINT in the running process must cancel the context the handler was given.
    std::raise(SIGINT);
    // The watcher cancels from its own thread; wait for it, but not forever.
    ctx.SleepFor(std::chrono::seconds(10));
    cancelled = ctx.Done();
  };
  // The handler reports cancellation itself, so the status and err line show how such an error is
  // printed.
  cmd->handler_error = Error("context canceled");
  Outcome r = run({"things", "make", "--telemetry", "off"});
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "thing make failed: context canceled\n");
}

TEST_F(FactoryTest, HelpVersionAndCompletion) {
  Outcome v = run({"--version"});
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, "tessary version 2.1.4\n");

  Outcome h = run({"help", "thing", "make"});
  EXPECT_EQ(h.status, 0);
  // The help command resolves the group by its alias, yet the usage line shows the group's own
  // name.
  EXPECT_EQ(h.out.rfind("Make a thing\n\nUsage:\n  tessary things make [flags]\n", 0), 0u) << h.out;

  Outcome flag_help = run({"things", "make", "--help"});
  // --help on the command prints the same text as the help command and does not run the handler.
  EXPECT_EQ(flag_help.out, h.out);
  EXPECT_FALSE(cmd->handled);

  Outcome root = run({});
  EXPECT_EQ(root.status, 0);
  EXPECT_EQ(root.out.rfind("Use \"tessary [command] --help\" for information on a specific command.\n", 0),
            0u);
  EXPECT_NE(root.out.find("  things      Manage things (alias: thing)\n  help        Help about any command\n"
                          "  completion  Generate the autocompletion script for the specified shell\n"),
            std::string::npos)
      << root.out;
  // The internal completion command is kept out of the command listing.
  EXPECT_EQ(root.out.find("__complete"), std::string::npos);
  EXPECT_EQ(root.out.find("tessary-url"), std::string::npos) << "hidden global flag listed";

  Outcome script = run({"completion", "bash"});
  EXPECT_EQ(script.status, 0);
  EXPECT_NE(script.out.find("complete -o default -F _tessary_complete tessary"), std::string::npos);

  Outcome cands = run({"__complete", "things", "m"});
  // The __complete command prints candidates for the last, partial word, one per line.
  EXPECT_EQ(cands.out, "make\n");
  // half-typed flags are completed, not refused by the parser
  Outcome flag_cands = run({"__complete", "things", "make", "--output-f"});
  EXPECT_EQ(flag_cands.status, 0);
  EXPECT_EQ(flag_cands.out, "--output-format\n");
}

}  // namespace
}  // namespace tessary::cli
