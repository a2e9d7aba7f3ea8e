// The tool as scripts and CI run it: no terminal on standard input, answers only from flags and
// the environment. A question that nobody can answer must end the run saying which flag answers
// it, and the private API key must be able to come from the environment instead of argv.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/app_fixture.h"
#include "support/e2e.h"

namespace tessary::testing {
namespace {

namespace fs = std::filesystem;

class ScriptingE2E : public SignedInE2E {
 protected:
  void SetUp() override {
    SignedInE2E::SetUp();
    if (HasFatalFailure()) return;
    // A browser opener that opens nothing, for the login that would send the user to the key page.
    ASSERT_TRUE(WriteFile(cli.Home().Join("bin/xdg-open"), "#!/bin/sh\nexit 0\n"));
    ASSERT_EQ(chmod(cli.Home().Join("bin/xdg-open").c_str(), 0755), 0);
    cli.SetEnv("PATH", cli.Home().Join("bin") + ":/usr/bin:/bin");
  }
};

TEST_F(ScriptingE2E, EveryPromptWithoutATerminalNamesTheFlagThatAnswersIt) {
  const std::string token = cli.AdminToken();
  ASSERT_FALSE(cli.CreateApp(token, kGroup, "shop").empty());
  ASSERT_FALSE(cli.CreateApp(token, kGroup, "cart").empty());
  // A local copy of "shop" with one change, so that push has something to confirm.
  auto pulled = cli.Run({"pull", "--remote", "shop", "--local", "shop", "-y"});
  ASSERT_EQ(pulled.exit_code, 0) << pulled.out << pulled.err;
  ASSERT_TRUE(WriteFile(cli.Work("/shop/values/greeting.json"),
                        "{\n    \"name\": \"greeting\",\n    \"value\": \"hello\"\n}\n"));
  fs::create_directories(cli.Work("/empty"));

  struct Case {
    std::vector<std::string> args;
    std::string cwd;       // below Work(); empty: Work() itself, outside any app
    std::string question;  // the prompt nobody answered
    std::string flag;      // what the error tells the script to pass
  } cases[] = {
      {{"pull"}, "", "Select App", "--remote"},
      {{"push"}, "/shop", "Please confirm the changes shown above", "--yes"},
      {{"apps", "init"}, "/empty", "App Name", "--name"},
      {{"apps", "create"}, "/empty", "App Name (This name cannot be changed later)", "--name"},
      {{"apps", "delete"}, "", "Select App(s)", "--app"},
      {{"apps", "delete", "--app", "cart"}, "", "Are you sure you want to delete?", "--yes"},
      {{"secrets", "list"}, "", "App ID or Name", "--app"},
      {{"secrets", "create", "--app", "shop"}, "", "Secret Name", "--name"},
      {{"secrets", "create", "--app", "shop", "--name", "token"}, "", "Secret Value", "--value"},
      {{"accessList", "create", "--app", "shop"}, "", "IP Address", "--ip"},
      {{"users", "create", "--app", "shop"},
       "",
       "Which auth provider type are you creating a user for?",
       "--type"},
      {{"users", "create", "--app", "shop", "--type", "email"}, "", "New Email", "--email"},
      {{"schema", "datamodels", "--app", "shop"},
       "",
       "Select the language you would like to generate data models in",
       "--language"},
      {{"login", "--profile", "fresh"}, "", "Public API Key", "--api-key or set TESSARY_API_KEY"},
      {{"login", "--profile", "fresh", "--api-key", "some-key"},
       "",
       "Private API Key",
       "--private-api-key or set TESSARY_PRIVATE_API_KEY"},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += " " + a;
    SCOPED_TRACE("tessary" + shown);
    auto r = cli.Run(c.args, cli.Work(c.cwd));  // standard input: a pipe that is closed at once
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    const std::string want =
        "no answer to \"" + c.question + "\" on standard input (pass " + c.flag + ", or run in a terminal)";
    auto lines = Lines(r.err);
    ASSERT_FALSE(lines.empty()) << r.out;
    // The failure is the run's last word, after the command's name.
    EXPECT_TRUE(lines.back().ends_with(want)) << r.err;
    EXPECT_FALSE(Contains(r.err, ": EOF")) << r.err;
  }
  // The explanation takes the place of the bare end of input in the usual failure line.
  auto pull = cli.Run({"pull"});
  auto pullLines = Lines(pull.err);
  ASSERT_FALSE(pullLines.empty());
  EXPECT_EQ(
      pullLines.back(),
      "pull failed: failed to select app: no answer to \"Select App\" on standard input (pass --remote, or "
      "run in a terminal)");
  // Nothing was changed by the runs that stopped at a question.
  EXPECT_EQ(emu.State().value("apps", nlohmann::json::array()).size(), 2u);
}

TEST_F(ScriptingE2E, AQuestionOnlyAPersonCanAnswerSaysSoAndTheJSONRecordCarriesTheSameText) {
  auto r = cli.Run({"secrets", "list", "-f", "json"});
  EXPECT_EQ(r.exit_code, 1);
  auto records = JsonLines(r.err, /*lenient=*/true);
  bool found = false;
  for (const auto& rec : records) {
    if (rec.is_object() &&
        Contains(rec.dump(), R"(no answer to \"App ID or Name\" on standard input (pass --app)")) {
      found = true;
    }
  }
  EXPECT_TRUE(found) << r.err;
}

// The command lines of the running tessary processes this test program started (other test
// programs may run the tool at the same time).
std::vector<std::string> runningCommandLines() {
  std::vector<std::string> found;
  std::error_code ec;
  const fs::path tool = fs::weakly_canonical(TESSARY_BIN, ec);
  const std::string self = std::to_string(getpid());
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code lec;
    if (fs::read_symlink(entry.path() / "exe", lec) != tool || lec) continue;
    // The parent is the fourth field of stat, after the name in parentheses and the state.
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    std::istringstream rest(line.substr(line.rfind(')') + 1));
    std::string state, parent;
    rest >> state >> parent;
    if (parent != self) continue;
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    found.push_back(text.str());
  }
  return found;
}

TEST_F(ScriptingE2E, LoginTakesTheKeyPairFromTheEnvironmentAndShowsTheSecretNowhere) {
  cli.SetEnv("TESSARY_API_KEY", kPublicKey);
  cli.SetEnv("TESSARY_PRIVATE_API_KEY", kPrivateKey);
  cli.SetEnv("TESSARY_DEBUG", "api");
  // The login request waits, so that the test can read the running tool's command line.
  const std::string loginPath = "/api/admin/v3.0/auth/providers/ostrel-cloud/login";
  ASSERT_TRUE(emu.DelayNext("POST", loginPath, 1500));
  const auto before = emu.Requests().size();

  std::optional<ProcessResult> result;
  std::thread run([&] { result = cli.Run({"login", "--profile", "ci"}); });
  std::vector<std::string> seen;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       seen.empty() && std::chrono::steady_clock::now() < until;) {
    seen = runningCommandLines();
    if (seen.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  run.join();

  ASSERT_FALSE(seen.empty()) << "the running tool was never seen";
  for (const auto& cmdline : seen) {
    EXPECT_TRUE(Contains(cmdline, "login")) << cmdline;
    EXPECT_FALSE(Contains(cmdline, kPrivateKey)) << "the private key is in the process list";
    EXPECT_FALSE(Contains(cmdline, kPublicKey)) << "the key came from the command line, not the environment";
  }
  ASSERT_TRUE(result);
  ASSERT_EQ(result->exit_code, 0) << result->out << result->err;
  EXPECT_EQ(result->out, "Successfully logged in\n");
  EXPECT_TRUE(Contains(result->err, "api: POST ")) << "the trace was on: " << result->err;
  EXPECT_FALSE(Contains(result->out, kPrivateKey)) << result->out;
  EXPECT_FALSE(Contains(result->err, kPrivateKey)) << result->err;
  // The login used the pair (the emulator accepts no other) and the profile keeps it.
  auto requests = emu.Requests();
  bool loggedIn = false;
  for (size_t i = before; i < requests.size(); ++i) loggedIn |= requests[i].value("path", "") == loginPath;
  EXPECT_TRUE(loggedIn);
  const std::string profile = ReadFile(cli.Home().Join(".config/tessary-cli/ci.yaml")).value_or("");
  EXPECT_TRUE(Contains(profile, kPublicKey)) << profile;
}

TEST_F(ScriptingE2E, LoginFlagsWinOverTheEnvironment) {
  cli.SetEnv("TESSARY_API_KEY", "not-a-known-key");
  cli.SetEnv("TESSARY_PRIVATE_API_KEY", "not-a-known-secret");
  auto wrong = cli.Run({"login", "--profile", "ci"});
  EXPECT_EQ(wrong.exit_code, 1) << "the emulator knows only the real pair: " << wrong.out;
  EXPECT_FALSE(Contains(wrong.out + wrong.err, "not-a-known-secret")) << wrong.out << wrong.err;

  auto flags =
      cli.Run({"login", "--profile", "ci", "--api-key", kPublicKey, "--private-api-key", kPrivateKey});
  ASSERT_EQ(flags.exit_code, 0) << flags.out << flags.err;
  const std::string profile = ReadFile(cli.Home().Join(".config/tessary-cli/ci.yaml")).value_or("");
  EXPECT_TRUE(Contains(profile, kPublicKey)) << profile;
  EXPECT_FALSE(Contains(profile, "not-a-known")) << profile;
}

}  // namespace
}  // namespace tessary::testing
