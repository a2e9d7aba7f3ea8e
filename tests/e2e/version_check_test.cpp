// The checks that run before every command, through the real binary against the emulator: the
// daily version check against the download site's manifest and the service's notices.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "base/build_info.h"
#include "support/e2e.h"

namespace tessary::testing {
namespace {

using nlohmann::json;

// The path the version check fetches from the emulator; manifestFetches counts requests to it.
constexpr char kManifestPath[] = "/tessary-cli/versions/cloud-prod/MANIFEST";

class StartupChecksE2E : public ::testing::Test {
 protected:
  // A fresh emulator and a fresh home (so no check has run yet today).
  void start(json config) {
    // The old sandbox is dropped before the emulator it was built from is replaced.
    cli_.reset();
    emu_ = std::make_unique<Emulator>(EmulatorOptions{.config = std::move(config)});
    cli_ = std::make_unique<CliSandbox>(*emu_, TESSARY_BIN);
    // An ASSERT failure here returns only from start, not from the calling test.
    ASSERT_TRUE(emu_->Running()) << emu_->Error();
  }

  Emulator& emu() { return *emu_; }

  // A command that needs no login and reaches the checks.
  ProcessResult run(std::vector<std::string> extra = {}) {
    // whoami reaches the checks without a login.
    std::vector<std::string> args = {"whoami"};
    args.insert(args.end(), extra.begin(), extra.end());
    return cli_->Run(std::move(args), cli_->Home().Path());
  }

  int manifestFetches() {
    int n = 0;
    // Any method counts, and each match adds 1; the counts begin afresh with each start, since
    // start makes a new emulator.
    for (const auto& r : emu().Requests()) n += r.value("path", "") == kManifestPath;
    return n;
  }

  // emu_ is declared before cli_, so on destruction the sandbox goes first.
  std::unique_ptr<Emulator> emu_;
  std::unique_ptr<CliSandbox> cli_;
};

json manifest(const std::string& version, const std::string& target) {
  json info = json::object();
  // An empty target leaves info empty; the URL is the one the notice is expected to print for that
  // target.
  if (!target.empty()) info[target] = {{"url", "http://127.0.0.1:9/tessary-" + target}};
  return {{"version", version}, {"info", info}};
}

TEST_F(StartupChecksE2E, SameDayFetchesManifestOnceAndShowsDailyNoticesOnce) {
  start({{"cli_info", {{"daily", {"Maintenance on Sunday"}}, {"per_command", {"Region eu-1 is degraded"}}}}});
  auto first = run();
  ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
  auto second = run();
  ASSERT_EQ(second.exit_code, 0) << second.out << second.err;

  // The second run of the same day does not fetch the manifest again.
  EXPECT_EQ(manifestFetches(), 1);
  EXPECT_TRUE(Contains(first.out, "Maintenance on Sunday\n")) << first.out;
  EXPECT_TRUE(Contains(first.out, "Region eu-1 is degraded\n")) << first.out;
  // The daily notice is not shown again that day, while the per-command notice shows on every run.
  EXPECT_FALSE(Contains(second.out, "Maintenance on Sunday")) << second.out;
  EXPECT_TRUE(Contains(second.out, "Region eu-1 is degraded\n")) << second.out;
}

TEST_F(StartupChecksE2E, NewerVersionPrintsFourRecordsOncePerDay) {
  // The build's OS and architecture name the manifest entry this binary looks up.
  const std::string target(build::OSArch);
  start({{"manifest", manifest("99.0.0-beta.1", target)}});
  auto first = run({"-f", "json"});
  ASSERT_EQ(first.exit_code, 0) << first.out << first.err;

  std::vector<json> notice;
  std::istringstream lines(first.out);
  for (std::string line; std::getline(lines, line);) {
    // Parsed without exceptions; lines that are not JSON are discarded.
    json j = json::parse(line, nullptr, false);
    if (!j.is_discarded() && j.dump().find("99.0.0-beta.1") != std::string::npos) notice.push_back(j);
  }
  const std::string url = "http://127.0.0.1:9/tessary-" + target;
  ASSERT_EQ(notice.size(), 2u) << first.out;  // the warning and the NPM list name the version
  EXPECT_EQ(notice[0]["level"], "warn");
  EXPECT_EQ(notice[0]["message"],
            "A new version (v99.0.0-beta.1) of the Tessary CLI is available: " + url + "\n");
  EXPECT_TRUE(Contains(first.out, "(This message will only display once per day)")) << first.out;
  // "\\n" because the newline is escaped inside the JSON-encoded output line.
  EXPECT_TRUE(Contains(first.out, "npm install -g vellor-tessary-cli@v99.0.0-beta.1\\n")) << first.out;
  EXPECT_TRUE(Contains(first.out, "curl -o ./tessary " + url)) << first.out;
  EXPECT_TRUE(Contains(first.out, "chmod +x ./tessary\\n")) << first.out;

  auto second = run();
  ASSERT_EQ(second.exit_code, 0) << second.err;
  // The notice appears only once per day, even though this run prints plain text.
  EXPECT_FALSE(Contains(second.out + second.err, "new version")) << second.out << second.err;
  EXPECT_EQ(manifestFetches(), 1);
}

// A check that did not succeed prints nothing, does not stop the command and is tried again by
// the next command of the same day.
TEST_F(StartupChecksE2E, FailedCheckIsSilentAndRetried) {
  struct Case {
    const char* name;
    json manifest;
    int fail_status;  // 0: served normally
  };
  const std::vector<Case> cases = {
      {"not found", manifest("99.0.0", std::string(build::OSArch)), 404},
      {"no build for this platform", manifest("99.0.0", "plan9-mips"), 0},
      {"unparsable version", manifest("v99", std::string(build::OSArch)), 0},
      {"not JSON", manifest("99.0.0", std::string(build::OSArch)), 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start({{"manifest", c.manifest}});
    if (c.fail_status == 200) {
      // A status of 200 stands for an HTML page served in place of the manifest.
      ASSERT_TRUE(emu().FailNext("GET", kManifestPath, 200, "<html>", "text/html"));
    } else if (c.fail_status != 0) {
      ASSERT_TRUE(emu().FailNext("GET", kManifestPath, c.fail_status, "missing", "text/plain"));
    }
    auto first = run();
    EXPECT_EQ(first.exit_code, 0) << first.err;
    // None of the failures prints anything mentioning a version, on either stream.
    EXPECT_FALSE(Contains(first.out + first.err, "version")) << first.out << first.err;
    auto second = run();
    EXPECT_EQ(second.exit_code, 0) << second.err;
    // 2 means one fetch per run: a check that failed is not recorded as done for the day.
    EXPECT_EQ(manifestFetches(), 2);
  }
}

TEST_F(StartupChecksE2E, SameVersionPrintsNothingAndIsNotFetchedAgain) {
  // The manifest names this binary's own version, so there is nothing newer to report.
  start({{"manifest", manifest(std::string(build::Version), std::string(build::OSArch))}});
  auto first = run();
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_FALSE(Contains(first.out + first.err, "new version")) << first.out;
  ASSERT_EQ(run().exit_code, 0);
  // A check that succeeded without a newer version still counts as done for the day.
  EXPECT_EQ(manifestFetches(), 1);
}

}  // namespace
}  // namespace tessary::testing
