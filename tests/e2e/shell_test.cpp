// The command framework as users meet it: the real binary in a fresh home directory, talking to
// nothing but a closed loopback port.
#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/process.h"

namespace tessary {
namespace {

using testing::ProcessOptions;
using testing::ProcessResult;
using testing::ReadFile;
using testing::RunProcess;
using testing::TempDir;

// A loopback port nobody listens on: every request to it is refused at once.
int closedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

constexpr std::string_view kRootUsageStart = "Usage:\n  tessary [command]\n";

class ShellE2E : public ::testing::Test {
 protected:
  TempDir home;
  std::string url = "http://127.0.0.1:" + std::to_string(closedPort());

  ProcessResult run(std::vector<std::string> args) {
    ProcessOptions o;
    o.args = std::move(args);
    o.cwd = home.Path();
    o.env = {{"HOME", home.Path()},
             {"XDG_CONFIG_HOME", home.Join("config")},
             {"XDG_CACHE_HOME", home.Join("cache")},
             {"TESSARY_CLI_MANIFEST_URL", url + "/manifest.json"}};
    o.timeout = std::chrono::seconds(60);
    return RunProcess(TESSARY_BIN, o);
  }
  // Arguments that keep a command that reaches the pre-run steps on loopback and quiet.
  std::vector<std::string> local(std::vector<std::string> args) {
    for (auto a : {"--tessary-url", url.c_str(), "--vellor-url", url.c_str(), "--telemetry", "off"}) {
      args.emplace_back(a);
    }
    return args;
  }
  // Login refuses keys together with --browser while resolving its inputs, before any request:
  // a failure of input resolution that needs no server.
  std::vector<std::string> failingSetup(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"login", "--browser", "--api-key", "public", "--private-api-key", "private"};
    args.insert(args.end(), extra.begin(), extra.end());
    return local(args);
  }
  static constexpr std::string_view kSetupFailure =
      "login setup failed: credentials will not be authenticated while using browser flag, please login with one or "
      "the other";

  std::string profileFile() const { return home.Join("config/tessary-cli/default.yaml"); }
};

TEST_F(ShellE2E, GroupWithoutSubcommandPrintsHelpAndWritesNoProfile) {
  auto r = run({"apps"});
  ASSERT_EQ(r.start_error, "");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("Manage the Tessary Apps associated with the current user\n\nUsage:\n  tessary apps [command]\n", 0),
            0u)
      << r.out;
  EXPECT_NE(r.out.find("\n  list        List the apps you have access to (alias: ls)\n"), std::string::npos) << r.out;
  EXPECT_FALSE(std::filesystem::exists(profileFile()));
  EXPECT_FALSE(std::filesystem::exists(home.Join("config/tessary-cli")));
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
  EXPECT_EQ(names, (std::vector<std::string>{"whoami", "login", "logout", "push", "pull", "apps", "users", "secrets",
                                             "function", "logs", "schema", "accessList", "deploy", "help",
                                             "completion"}))
      << h.out;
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
       "invalid argument \"xml\" for \"-f, --output-format\" flag: unsupported value, use one of [json] instead"},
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
  auto setup = run(failingSetup());
  EXPECT_EQ(setup.exit_code, 1);
  EXPECT_EQ(setup.out.rfind(kRootUsageStart, 0), 0u) << setup.out;
  EXPECT_EQ(setup.err, std::string(kSetupFailure) + "\n");

  auto handler = run(local({"login", "--api-key", "public", "--private-api-key", "private"}));
  EXPECT_EQ(handler.exit_code, 1);
  EXPECT_EQ(handler.out.find("Usage:"), std::string::npos) << handler.out;
  EXPECT_EQ(handler.err.rfind("login failed: ", 0), 0u) << handler.err;
}

TEST_F(ShellE2E, OutputTargetAppendsEachRunWhileUsageStaysOnStdout) {
  const std::string target = home.Join("out.txt");
  for (int i = 0; i < 2; ++i) {
    auto r = run(failingSetup({"-o", target}));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out.rfind(kRootUsageStart, 0), 0u);
    EXPECT_EQ(r.err, "");
  }
  auto ok = run(local({"whoami", "--output-target", target}));
  EXPECT_EQ(ok.exit_code, 0) << ok.err;
  EXPECT_EQ(ok.out, "");

  std::istringstream lines(ReadFile(target).value_or(""));
  std::vector<std::string> got;
  for (std::string line; std::getline(lines, line);) got.push_back(line);
  ASSERT_EQ(got.size(), 3u) << ReadFile(target).value_or("");
  EXPECT_EQ(got[0], kSetupFailure);
  EXPECT_EQ(got[1], got[0]);
  EXPECT_EQ(got[2], "No user is currently logged in");
}

TEST_F(ShellE2E, JSONFormatPrintsOneObjectPerLineWithoutStyling) {
  auto r = run(local({"whoami", "-f", "json"}));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  auto doc = nlohmann::ordered_json::parse(r.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << r.out;
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"time", "level", "message"}));
  EXPECT_EQ(doc["message"], "No user is currently logged in");

  auto failed = run(failingSetup({"-f", "json", "--disable-colors=false"}));
  EXPECT_EQ(failed.exit_code, 1);
  auto err = nlohmann::json::parse(failed.err, nullptr, false);
  ASSERT_FALSE(err.is_discarded()) << failed.err;
  EXPECT_EQ(err["level"], "error");
  EXPECT_EQ(err["err"], kSetupFailure);
  EXPECT_EQ(failed.out.find('\x1b'), std::string::npos);
}

TEST_F(ShellE2E, NamedProfileIsWrittenInsteadOfDefault) {
  auto r = run(local({"whoami", "--profile", "work"}));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(std::filesystem::exists(home.Join("config/tessary-cli/work.yaml")));
  EXPECT_FALSE(std::filesystem::exists(profileFile()));
}

// A loopback server that accepts connections and never answers.
class SilentServer {
 public:
  SilentServer() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd_, 8);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentServer() {
    for (int c : clients_) close(c);
    close(fd_);
  }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // True once a client has connected.
  bool Connected() {
    int c = accept(fd_, nullptr, nullptr);
    if (c >= 0) clients_.push_back(c);
    return !clients_.empty();
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::vector<int> clients_;
};

TEST_F(ShellE2E, InterruptEndsTheWaitingRequestAsAHandlerFailure) {
  SilentServer server;
  ProcessOptions o;
  o.args = {"login", "--api-key", "public", "--private-api-key", "private", "--tessary-url", server.URL(),
            "--vellor-url", server.URL(), "--telemetry", "off"};
  o.cwd = home.Path();
  o.env = {{"HOME", home.Path()}, {"XDG_CONFIG_HOME", home.Join("config")}, {"XDG_CACHE_HOME", home.Join("cache")}};
  o.timeout = std::chrono::seconds(60);
  // Ctrl-C once the login request is waiting for its answer.
  o.send_signal = SIGINT;
  o.signal_when = [&] { return server.Connected(); };
  auto r = RunProcess(TESSARY_BIN, o);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.term_signal, 0) << "the interrupt must not kill the process";
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err.rfind("login failed: ", 0), 0u) << r.err;
  EXPECT_EQ(r.out.find("Usage:"), std::string::npos);
}

TEST_F(ShellE2E, CompletionScripts) {
  for (const char* shell : {"bash", "zsh", "fish"}) {
    auto r = run({"completion", shell});
    EXPECT_EQ(r.exit_code, 0) << shell;
    EXPECT_NE(r.out.find("tessary"), std::string::npos) << shell;
  }
  auto c = run({"__complete", "apps", "d"});
  EXPECT_EQ(c.out, "delete\ndiff\ndescribe\n");
}

}  // namespace
}  // namespace tessary
