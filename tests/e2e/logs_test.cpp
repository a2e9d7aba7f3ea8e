// logs list through the real binary against the emulator: the printed lines, the filters sent,
// what the emulator records by itself (logins, deployments), and --tail following new entries
// until Ctrl-C or SIGTERM.
#include <atomic>
#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "support/app_fixture.h"

namespace tessary::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class LogsE2E : public SignedInAppE2E {
 protected:
  std::string logsPath() const { return appPath("/logs"); }

  // The query of every logs request so far, oldest first.
  std::vector<json> logQueries() {
    std::vector<json> out;
    for (const auto& r : appRequests("GET", "/logs")) out.push_back(r.value("query", json::object()));
    return out;
  }

  // Runs the admin API through one deployment of the app, as a push would.
  void deploy(const std::string& name) {
    const std::string token = cli.AdminToken();
    ASSERT_FALSE(token.empty());
    httplib::Client http = cli.Admin();
    const httplib::Headers auth = CliSandbox::Bearer(token);
    const std::string app = appPath();
    auto draft = http.Post(app + "/drafts", auth, "", "application/json");
    ASSERT_TRUE(draft && draft->status == 201);
    auto dep = http.Post(app + "/drafts/" + json::parse(draft->body).value("_id", "") + "/deployment", auth,
                         json{{"name", name}}.dump(), "application/json");
    ASSERT_TRUE(dep && dep->status == 201);
    const std::string id = json::parse(dep->body).value("_id", "");
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(http.Get(app + "/deployments/" + id, auth));
  }
};

TEST_F(LogsE2E, PrintsSortedEntriesWithTheirMessages) {
  auto none = runOnApp({"logs", "list"});
  ASSERT_EQ(none.exit_code, 0) << none.err;
  EXPECT_EQ(none.out, "No available logs to show\n");

  ASSERT_TRUE(emu.AppendLogs(appID, json::array({
                                        json{{"type", "FUNCTION"},
                                             {"function_name", "myFunc"},
                                             {"messages", {"hello", 42}},
                                             {"started", "2024-05-01T10:00:00Z"},
                                             {"completed", "2024-05-01T10:00:00.035Z"}},
                                        json{{"type", "DB_TRIGGER"},
                                             {"event_subscription_id", "t1"},
                                             {"error", "boom"},
                                             {"error_code", "FunctionExecution"},
                                             {"started", "2024-05-01T09:59:58.5+02:00"},
                                             {"completed", "2024-05-01T10:00:01+02:00"}},
                                        json{{"type", "SOMETHING_NEW"},
                                             {"started", "2024-05-01T10:00:05Z"},
                                             {"completed", "2024-05-01T10:01:35Z"}},
                                    })));

  // The emulator answers newest first; the tool prints earliest first, each in its own zone.
  auto all = runOnApp({"logs", "ls"});
  ASSERT_EQ(all.exit_code, 0) << all.err;
  EXPECT_EQ(
      all.out,
      "2024-05-01T09:59:58.500+0200    [2.5s]        Trigger -> Database t1: FunctionExecutionError - boom\n"
      "2024-05-01T10:00:00.000+0000    [35ms]                   Function myFunc: OK\n"
      "  hello\n"
      "  42\n"
      "2024-05-01T10:00:05.000+0000   [1m30s]                           : OK\n");

  struct Case {
    std::string name;
    std::vector<std::string> flags;
    json query;         // what the service is asked
    std::size_t lines;  // what is printed
  };
  for (const Case& c : std::vector<Case>{
           {"types",
            {"--type", "auth", "--type", "trigger"},
            {{"type", "AUTH,API_KEY,AUTH_TRIGGER,DB_TRIGGER,SCHEDULED_TRIGGER,TRIGGER_FAILURE"}},
            1},
           {"errors", {"--errors"}, {{"errors_only", "true"}}, 1},
           {"dates",
            {"--start", "2024-05-01T10:00:00.000+0000", "--end", "2024-05-01T12:00:00+0200"},
            {{"start_date", "2024-05-01T10:00:00Z"}, {"end_date", "2024-05-01T12:00:00+02:00"}},
            3},
       }) {
    SCOPED_TRACE(c.name);
    emu.ClearRequests();
    std::vector<std::string> args{"logs", "list"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = runOnApp(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(Lines(r.out).size(), c.lines) << r.out;
    EXPECT_EQ(logQueries(), std::vector<json>{c.query});
  }

  emu.ClearRequests();
  auto bad = runOnApp({"logs", "list", "--type", "everything"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_NE(bad.err.find("everything"), std::string::npos) << bad.err;
  EXPECT_TRUE(logQueries().empty());
  auto badDate = runOnApp({"logs", "list", "--start", "yesterday"});
  EXPECT_EQ(badDate.exit_code, 1);
  EXPECT_NE(badDate.err.find("unrecognized date string: yesterday"), std::string::npos) << badDate.err;
}

TEST_F(LogsE2E, TheEmulatorRecordsLoginsAndDeployments) {
  ASSERT_EQ(run({"login", "--api-key", kPublicKey, "--private-api-key", kPrivateKey}).exit_code, 0);
  deploy("first release");
  ASSERT_TRUE(emu.FailNextDeployment("the configuration is invalid"));
  deploy("second release");
  ASSERT_FALSE(HasFailure());

  auto auth = runOnApp({"logs", "list", "--type", "auth"});
  ASSERT_EQ(auth.exit_code, 0) << auth.err;
  // The command's own login and the two that deploy() made, each with its message.
  ASSERT_EQ(Lines(auth.out).size(), 6u) << auth.out;
  EXPECT_NE(auth.out.find("Authentication ostrel-cloud: OK\n  admin login\n"), std::string::npos) << auth.out;

  auto pushes = runOnApp({"logs", "list", "--type", "push"});
  ASSERT_EQ(pushes.exit_code, 0) << pushes.err;
  auto rows = Lines(pushes.out);
  ASSERT_EQ(rows.size(), 4u) << pushes.out;
  EXPECT_NE(rows[0].find("Push Notification: OK"), std::string::npos) << rows[0];
  EXPECT_EQ(rows[1], "  deployment \"first release\" successful");
  EXPECT_NE(rows[2].find("Push Notification: DeploymentFailedError - the configuration is invalid"),
            std::string::npos)
      << rows[2];

  auto errors = runOnApp({"logs", "list", "--errors"});
  ASSERT_EQ(errors.exit_code, 0) << errors.err;
  EXPECT_EQ(Lines(errors.out).size(), 2u) << errors.out;
}

TEST_F(LogsE2E, TailFollowsNewEntriesUntilInterrupted) {
  json old = json::array();
  for (int i = 0; i < 7; ++i) {
    old.push_back(json{{"type", "FUNCTION"},
                       {"function_name", "old" + std::to_string(i)},
                       {"started", "2024-05-01T10:00:0" + std::to_string(i) + "Z"}});
  }
  ASSERT_TRUE(emu.AppendLogs(appID, old));

  // Once the first listing was asked for, a new entry arrives; Ctrl-C comes once the first
  // poll (five seconds later) has been answered.
  bool appended = false;
  std::chrono::steady_clock::time_point polled{};
  ProcessOptions opts =
      options({"logs", "list", "--tail", "--start", "2024-01-01", "--project", kGroup, "--app", clientAppID});
  opts.send_signal = SIGINT;
  opts.signal_after = 200ms;
  opts.timeout = 60s;
  opts.signal_when = [&] {
    std::size_t seen = logQueries().size();
    if (seen >= 1 && !appended) {
      appended = emu.AppendLogs(
          appID,
          json::array({json{{"type", "FUNCTION"}, {"function_name", "fresh"}, {"messages", {"new!"}}}}));
    }
    if (seen >= 2 && polled == std::chrono::steady_clock::time_point{})
      polled = std::chrono::steady_clock::now();
    return polled != std::chrono::steady_clock::time_point{} &&
           std::chrono::steady_clock::now() - polled > 500ms;
  };
  auto r = RunProcess(TESSARY_BIN, opts);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.term_signal, 0);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(appended);

  // The newest five of the first answer, earliest first, then the new entry.
  auto rows = Lines(r.out);
  ASSERT_EQ(rows.size(), 7u) << r.out;
  for (int i = 0; i < 5; ++i)
    EXPECT_NE(rows[static_cast<std::size_t>(i)].find("Function old" + std::to_string(i + 2) + ": OK"),
              std::string::npos)
        << rows[static_cast<std::size_t>(i)];
  EXPECT_NE(rows[5].find("Function fresh: OK"), std::string::npos) << rows[5];
  EXPECT_EQ(rows[6], "  new!");

  // --start does not apply to a tail; the polls ask for what started since the command began.
  auto queries = logQueries();
  ASSERT_GE(queries.size(), 2u);
  EXPECT_EQ(queries[0], json::object());
  EXPECT_TRUE(queries[1].contains("start_date")) << queries[1];
  EXPECT_FALSE(queries[1].contains("end_date")) << queries[1];
}

TEST_F(LogsE2E, TailEndsOnSigtermAndOnAFailedPoll) {
  ASSERT_TRUE(emu.AppendLogs(appID, json::array({json{{"type", "AUTH"}}})));

  // SIGTERM while waiting for the first poll: a normal end.
  ProcessOptions term = options({"logs", "list", "--tail", "--project", kGroup, "--app", clientAppID});
  term.send_signal = SIGTERM;
  term.signal_after = 200ms;
  std::chrono::steady_clock::time_point listed{};
  term.signal_when = [&] {
    if (listed == std::chrono::steady_clock::time_point{} && !logQueries().empty())
      listed = std::chrono::steady_clock::now();
    return listed != std::chrono::steady_clock::time_point{} &&
           std::chrono::steady_clock::now() - listed > 300ms;
  };
  auto stopped = RunProcess(TESSARY_BIN, term);
  EXPECT_EQ(stopped.term_signal, 0);
  EXPECT_EQ(stopped.exit_code, 0) << stopped.out << stopped.err;
  EXPECT_NE(stopped.out.find("Authentication: OK"), std::string::npos) << stopped.out;

  // A poll the service refuses ends the command with the service's message.
  emu.ClearRequests();
  bool armed = false;
  ProcessOptions failing = options({"logs", "list", "--tail", "--project", kGroup, "--app", clientAppID});
  failing.send_signal = SIGINT;
  failing.signal_after = 200ms;
  failing.timeout = 60s;
  failing.signal_when = [&] {
    if (!armed && !logQueries().empty()) {
      armed = emu.FailNext("GET", logsPath(), 500,
                           R"({"error":"logs are unavailable","error_code":"InternalServerError"})");
    }
    return false;
  };
  auto failed = RunProcess(TESSARY_BIN, failing);
  EXPECT_TRUE(armed);
  EXPECT_FALSE(failed.timed_out);
  EXPECT_EQ(failed.exit_code, 1) << failed.out << failed.err;
  EXPECT_NE(failed.err.find("logs list failed: logs are unavailable"), std::string::npos) << failed.err;
}

}  // namespace
}  // namespace tessary::testing
