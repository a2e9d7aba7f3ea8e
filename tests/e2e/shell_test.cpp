// The command framework as users meet it: the real binary in a fresh home directory, talking to
// nothing but a closed loopback port.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <csignal>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "support/e2e.h"
#include "support/process.h"
#include "support/raw_server.h"

namespace tessary {
namespace {

using testing::CliSandbox;
using testing::ProcessOptions;
using testing::ProcessResult;
using testing::RawServer;
using testing::ReadFile;
using testing::RunProcess;

// Every printed usage starts with this root header, so tests use rfind(..., 0) to check that it
// sits at the very start of stdout.
constexpr std::string_view kRootUsageStart = "Usage:\n  tessary [command]\n";

// The sandbox with both APIs and the version manifest at a loopback port nobody listens on:
// every request to it is refused at once.
class ShellE2E : public ::testing::Test {
 protected:
  // The same address serves every API, so a command that tried the network fails at once instead
  // of waiting for a timeout.
  CliSandbox cli{"http://127.0.0.1:1", TESSARY_BIN};

  // `args` as typed, without the sandbox's address flags, in the home directory.
  ProcessResult run(std::vector<std::string> args) {
    // Options sets up the environment, the working directory and the time limit; overwriting args
    // afterwards is what drops the sandbox's address flags.
    ProcessOptions o = cli.Options({}, cli.Home().Path(), "", limit());
    o.args = std::move(args);
    return RunProcess(TESSARY_BIN, o);
  }
  // `args` with the flags that keep a command that reaches the pre-run steps on loopback and quiet.
  ProcessResult runLocal(std::vector<std::string> args) {
    args.insert(args.end(), {"--telemetry", "off"});
    // cli.Run adds the sandbox's address flags, unlike run.
    return cli.Run(std::move(args), cli.Home().Path(), "", limit());
  }
  // A 60-second cap, so a binary that hangs fails the test instead of blocking the run.
  static ProcessOptions limit() {
    ProcessOptions o;
    o.timeout = std::chrono::seconds(60);
    return o;
  }
  // Login refuses keys together with --browser while resolving its inputs, before any request:
  // a failure of input resolution that needs no server.
  ProcessResult runFailingSetup(std::vector<std::string> extra = {}) {
    // Both keys plus --browser is the combination that login refuses while resolving its inputs.
    std::vector<std::string> args{"login",  "--browser",         "--api-key",
                                  "public", "--private-api-key", "private"};
    // Extra flags follow the login flags, for example {"-o", target} or {"-f", "json"}.
    args.insert(args.end(), extra.begin(), extra.end());
    return runLocal(args);
  }
  // The exact text of that refusal, matched in full on stderr and in the output target.
  static constexpr std::string_view kSetupFailure =
      "login setup failed: credentials will not be authenticated while using browser flag, please login with "
      "one or "
      "the other";

  // Profiles live under .config/tessary-cli in the sandbox home, and default.yaml belongs to the
  // unnamed profile.
  std::string configDir() const { return cli.Home().Join(".config/tessary-cli"); }
  std::string profileFile() const { return configDir() + "/default.yaml"; }
};

TEST_F(ShellE2E, GroupWithoutSubcommandPrintsHelpAndWritesNoProfile) {
  auto r = run({"apps"});
  // An empty start_error means the binary could be started at all, so the exit code below is
  // meaningful.
  ASSERT_EQ(r.start_error, "");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(
      r.out.rfind(
          "Manage the Tessary Apps associated with the current user\n\nUsage:\n  tessary apps [command]\n",
          0),
      0u)
      << r.out;
  EXPECT_NE(r.out.find("\n  list        List the apps you have access to (alias: ls)\n"), std::string::npos)
      << r.out;
  // Printing a group's help creates neither the default profile nor its directory.
  EXPECT_FALSE(std::filesystem::exists(profileFile()));
  EXPECT_FALSE(std::filesystem::exists(configDir()));
}

TEST_F(ShellE2E, VersionAndRootHelp) {
  auto v = run({"-v"});
  EXPECT_EQ(v.exit_code, 0);
  EXPECT_EQ(v.out, "tessary version 2.1.4\n");

  auto h = run({"--help"});
  EXPECT_EQ(h.exit_code, 0);
  // top-level commands in table order, the hidden profiles group left out
  const auto from = h.out.find("Available Commands:\n");
  const auto to = h.out.find("\n\nFlags:");
  ASSERT_NE(from, std::string::npos) << h.out;
  ASSERT_NE(to, std::string::npos) << h.out;
  std::istringstream section(h.out.substr(from, to - from));
  std::vector<std::string> names;
  std::string line;
  std::getline(section, line);
  while (std::getline(section, line)) names.push_back(line.substr(2, line.find(' ', 2) - 2));
  EXPECT_EQ(names, (std::vector<std::string>{"whoami", "login", "logout", "push", "pull", "apps", "users",
                                             "secrets", "function", "logs", "schema", "accessList", "deploy",
                                             "help", "completion"}))
      << h.out;
  // The sandbox's address flag is hidden from the root help.
  EXPECT_EQ(h.out.find("--tessary-url"), std::string::npos);
}

TEST_F(ShellE2E, UnknownCommandAndBadFlagValue) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"bogus"}, "unknown command \"bogus\" for \"tessary\""},
      {{"whoami", "--output-format", "xml"},
       "invalid argument \"xml\" for \"-f, --output-format\" flag: unsupported value, use one of [json] "
       "instead"},
  };
  for (const auto& c : cases) {
    auto r = run(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.message;
    EXPECT_EQ(r.out.rfind(kRootUsageStart, 0), 0u) << r.out;
    // the standard logger: local date and time, then the message
    std::regex logged("\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} (.*)\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r.err, m, logged)) << r.err;
    EXPECT_EQ(m[1], c.message);
  }
}

TEST_F(ShellE2E, SetupFailurePrintsUsageHandlerFailureDoesNot) {
  auto setup = runFailingSetup();
  EXPECT_EQ(setup.exit_code, 1);
  EXPECT_EQ(setup.out.rfind(kRootUsageStart, 0), 0u) << setup.out;
  // A setup failure prints usage on stdout and only its message on stderr.
  EXPECT_EQ(setup.err, std::string(kSetupFailure) + "\n");

  // Keys without --browser get past setup; the login request then fails on the refused port, which
  // makes it a handler failure.
  auto handler = runLocal({"login", "--api-key", "public", "--private-api-key", "private"});
  EXPECT_EQ(handler.exit_code, 1);
  EXPECT_EQ(handler.out.find("Usage:"), std::string::npos) << handler.out;
  EXPECT_EQ(handler.err.rfind("login failed: ", 0), 0u) << handler.err;
}

TEST_F(ShellE2E, OutputTargetAppendsEachRunWhileUsageStaysOnStdout) {
  const std::string target = cli.Home().Join("out.txt");
  for (int i = 0; i < 2; ++i) {
    // With -o the error message goes to the target file instead of stderr, while usage still goes
    // to stdout.
    auto r = runFailingSetup({"-o", target});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out.rfind(kRootUsageStart, 0), 0u);
    EXPECT_EQ(r.err, "");
  }
  auto ok = runLocal({"whoami", "--output-target", target});
  EXPECT_EQ(ok.exit_code, 0) << ok.err;
  EXPECT_EQ(ok.out, "");

  std::istringstream lines(ReadFile(target).value_or(""));
  std::vector<std::string> got;
  for (std::string line; std::getline(lines, line);) got.push_back(line);
  // Two failed runs and one successful run leave three lines, and the first two are the same, so
  // each run appends instead of truncating.
  ASSERT_EQ(got.size(), 3u) << ReadFile(target).value_or("");
  EXPECT_EQ(got[0], kSetupFailure);
  EXPECT_EQ(got[1], got[0]);
  EXPECT_EQ(got[2], "No user is currently logged in");
}

TEST_F(ShellE2E, JSONFormatPrintsOneObjectPerLineWithoutStyling) {
  auto r = runLocal({"whoami", "-f", "json"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // ordered_json keeps the keys in printed order, so the field order time, level, message can be
  // checked.
  auto doc = nlohmann::ordered_json::parse(r.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << r.out;
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"time", "level", "message"}));
  EXPECT_EQ(doc["message"], "No user is currently logged in");

  // --disable-colors=false asks for colors, yet JSON output must still contain no escape byte.
  auto failed = runFailingSetup({"-f", "json", "--disable-colors=false"});
  EXPECT_EQ(failed.exit_code, 1);
  auto err = nlohmann::json::parse(failed.err, nullptr, false);
  ASSERT_FALSE(err.is_discarded()) << failed.err;
  EXPECT_EQ(err["level"], "error");
  // A failure in JSON format goes to stderr, with its message under "err" and level "error".
  EXPECT_EQ(err["err"], kSetupFailure);
  EXPECT_EQ(failed.out.find('\x1b'), std::string::npos);
}

TEST_F(ShellE2E, NamedProfileIsWrittenInsteadOfDefault) {
  auto r = runLocal({"whoami", "--profile", "work"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(std::filesystem::exists(configDir() + "/work.yaml"));
  EXPECT_FALSE(std::filesystem::exists(profileFile()));
}

TEST_F(ShellE2E, InterruptEndsTheWaitingRequestAsAHandlerFailure) {
  // Reads the request and never answers, until the client goes away.
  RawServer server([](int fd) {
    RawServer::ReadHead(fd);
    char byte;
    while (::recv(fd, &byte, 1, 0) > 0) {
    }
  });
  // Only the admin API points at the silent server; every other address stays on the refused port.
  cli.SetAdminURL(server.URL());
  ProcessOptions o =
      cli.Options({"login", "--api-key", "public", "--private-api-key", "private", "--telemetry", "off"},
                  cli.Home().Path(), "", limit());
  // Ctrl-C once the login request is waiting for its answer.
  o.send_signal = SIGINT;
  // The signal is sent only once the server has accepted a connection, that is, once the login
  // request is in flight.
  o.signal_when = [&] { return server.Accepted() > 0; };
  auto r = RunProcess(TESSARY_BIN, o);
  EXPECT_FALSE(r.timed_out);
  // term_signal 0 means the binary handled SIGINT and exited by itself with status 1, instead of
  // being ended by the signal.
  EXPECT_EQ(r.term_signal, 0) << "the interrupt must not kill the process";
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err.rfind("login failed: ", 0), 0u) << r.err;
  // A cancelled request counts as a handler failure, so no usage is printed.
  EXPECT_EQ(r.out.find("Usage:"), std::string::npos);
}

TEST_F(ShellE2E, CompletionScripts) {
  for (const char* shell : {"bash", "zsh", "fish"}) {
    auto r = run({"completion", shell});
    EXPECT_EQ(r.exit_code, 0) << shell;
    EXPECT_NE(r.out.find("tessary"), std::string::npos) << shell;
  }
  auto c = run({"__complete", "apps", "d"});
  // __complete lists the apps subcommands that start with "d", in the order delete, diff,
  // describe.
  EXPECT_EQ(c.out, "delete\ndiff\ndescribe\n");
}

}  // namespace
}  // namespace tessary
