// The environment variables of command-line conventions (NO_COLOR, DO_NOT_TRACK, TESSARY_PROFILE)
// through the real binary: each does what its flag does, and the flag wins when both are given.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/app_fixture.h"
#include "support/e2e.h"
#include "support/emulator.h"
#include "support/process.h"

namespace tessary::testing {
namespace {

constexpr char kWorkKey[] = "work-pub";
constexpr char kBold[] = "\x1b[1m";

// Signed in; the key kWorkKey (with the same private key) is there for a second profile.
class ConventionsE2E : public SignedInE2E {
 protected:
  ConventionsE2E() : SignedInE2E(EmulatorOptions{.api_keys = {{kWorkKey, kPrivateKey}}}) {}

  // A run with these variables on top of the sandbox's own.
  ProcessResult run(std::vector<std::string> args, const std::map<std::string, std::string>& env = {}) {
    ProcessOptions opts = cli.Options(std::move(args));
    for (const auto& [name, value] : env) opts.env[name] = value;
    return RunProcess(TESSARY_BIN, opts);
  }

  std::string profileFile(const std::string& name) {
    return ReadFile(cli.Home().Join(".config/tessary-cli/" + name + ".yaml")).value_or("");
  }
};

// A table's header is the one styled text every run can show; styling does not depend on a
// terminal, so the escape codes are visible in captured output.
TEST_F(ConventionsE2E, NoColorTurnsStylingOffUnlessTheFlagSaysOtherwise) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::vector<std::string> flags;
    bool styled;
  };
  const std::vector<Case> cases = {
      {"neither", {}, {}, true},
      {"NO_COLOR set", {{"NO_COLOR", "1"}}, {}, false},
      {"NO_COLOR with any value", {{"NO_COLOR", "no"}}, {}, false},
      {"NO_COLOR empty counts as unset", {{"NO_COLOR", ""}}, {}, true},
      {"the flag alone", {}, {"--disable-colors"}, false},
      {"the flag turns styling back on", {{"NO_COLOR", "1"}}, {"--disable-colors=false"}, true},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"profiles", "list"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = run(args, c.env);
    ASSERT_EQ(r.exit_code, 0) << c.name << ": " << r.out << r.err;
    EXPECT_NE(r.out.find("default"), std::string::npos) << c.name << ": " << r.out;
    EXPECT_EQ(r.out.find(kBold) != std::string::npos, c.styled) << c.name << ": " << r.out;
  }
}

// "stdout" telemetry prints each event on standard output, which makes tracking visible.
TEST_F(ConventionsE2E, DoNotTrackSilencesTelemetryForTheRunWithoutTouchingTheProfile) {
  auto tracked = run({"whoami", "--telemetry", "stdout"});
  ASSERT_EQ(tracked.exit_code, 0) << tracked.err;
  const std::string started = "whoami: COMMAND_START []";
  ASSERT_THAT(Lines(tracked.out), ::testing::Contains(started)) << tracked.out;
  const std::string saved = profileFile("default");
  ASSERT_NE(saved.find("telemetry_mode: stdout"), std::string::npos) << saved;

  for (const char* value : {"1", "true"}) {
    auto quiet = run({"whoami"}, {{"DO_NOT_TRACK", value}});
    ASSERT_EQ(quiet.exit_code, 0) << quiet.err;
    EXPECT_EQ(quiet.out.find("COMMAND_"), std::string::npos) << value << ": " << quiet.out;
    EXPECT_EQ(profileFile("default"), saved) << "DO_NOT_TRACK must not change the stored setting";
  }

  // "0" is the conventional way to say tracking is fine.
  auto allowed = run({"whoami"}, {{"DO_NOT_TRACK", "0"}});
  EXPECT_THAT(Lines(allowed.out), ::testing::Contains(started)) << allowed.out;

  // An explicit flag is the user's word for this run and wins over the variable.
  auto explicitly = run({"whoami", "--telemetry", "stdout"}, {{"DO_NOT_TRACK", "1"}});
  ASSERT_EQ(explicitly.exit_code, 0) << explicitly.err;
  EXPECT_THAT(Lines(explicitly.out), ::testing::Contains(started)) << explicitly.out;
}

TEST_F(ConventionsE2E, TessaryProfileNamesTheProfileAndTheFlagWins) {
  // The sandbox signed "default" in with kPublicKey; "work" gets a key of its own.
  auto login =
      run({"login", "--api-key", kWorkKey, "--private-api-key", kPrivateKey}, {{"TESSARY_PROFILE", "work"}});
  ASSERT_EQ(login.exit_code, 0) << login.out << login.err;
  EXPECT_NE(profileFile("work").find(kWorkKey), std::string::npos) << profileFile("work");
  EXPECT_EQ(profileFile("default").find(kWorkKey), std::string::npos) << profileFile("default");

  auto viaEnv = run({"whoami"}, {{"TESSARY_PROFILE", "work"}});
  ASSERT_EQ(viaEnv.exit_code, 0) << viaEnv.err;
  // Both keys share the private key, shown masked but for its last part.
  const std::string masked = " (********-****-****-****-1234567890ab)";
  EXPECT_THAT(Lines(viaEnv.out),
              ::testing::Contains("Currently logged in user: " + std::string(kWorkKey) + masked))
      << viaEnv.out;

  auto flagWins = run({"whoami", "--profile", "default"}, {{"TESSARY_PROFILE", "work"}});
  ASSERT_EQ(flagWins.exit_code, 0) << flagWins.err;
  EXPECT_THAT(Lines(flagWins.out),
              ::testing::Contains("Currently logged in user: " + std::string(kPublicKey) + masked))
      << flagWins.out;
  EXPECT_EQ(flagWins.out.find(kWorkKey), std::string::npos) << flagWins.out;

  // A name from the environment is held to the same rules as one from the flag.
  auto bad = run({"whoami"}, {{"TESSARY_PROFILE", "../outside"}});
  EXPECT_EQ(bad.exit_code, 1) << bad.out << bad.err;
  EXPECT_FALSE(ReadFile(cli.Home().Join(".config/outside.yaml")).has_value());
}

}  // namespace
}  // namespace tessary::testing
