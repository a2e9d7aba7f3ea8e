/*
 * Tests the telemetry service and its analytics client against a loopback ScriptedServer that
 * records every request it receives. TrackingAPI bundles such a server with the options that point
 * a service at it, and flattens the received batches back into single messages. Each service test
 * builds a service with NewService from a profile mode, a user id, a command name and a version,
 * tracks some events and calls Close. Only after Close does it inspect the recorded requests, the
 * captured output or the execution id. The AnalyticsClient tests check how queued messages are
 * split into batches and which configs and messages are refused.
 */
#include "telemetry/service.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/scripted_server.h"
#include "telemetry/analytics.h"

namespace tessary::telemetry {
namespace {

using nlohmann::json;
using testing::ScriptedServer;

// Sent as the username of Basic auth with an empty password, so the header checked below is the
// base64 of "test-key:".
constexpr const char* kWriteKey = "test-key";

// A loopback stand-in for the tracking API that accepts every batch.
struct TrackingAPI {
  ScriptedServer server;
  TrackingAPI() {
    // Every POST to /v1/batch is answered 200 with an empty JSON object, so uploads through this
    // fixture succeed.
    server.Handle("POST", "/v1/batch",
                  [](const auto&) { return testing::ScriptedResponse{.status = 200, .body = "{}"}; });
  }
  // The third field is the output stream, left null here; tests that expect printed lines set
  // opts.out themselves.
  Options Opts() const { return Options{kWriteKey, server.URL(), nullptr}; }
  // Every message of every batch received, in order.
  std::vector<json> Messages() const {
    // json::parse throws on a body that is not JSON, and at("batch") throws when the key is
    // absent, so a malformed upload fails the test rather than being skipped.
    std::vector<json> out;
    for (const auto& req : server.Requests()) {
      const json body = json::parse(req.body);
      for (const auto& m : body.at("batch")) out.push_back(m);
    }
    return out;
  }
};

// Accepts exactly 24 lowercase hex digits, so "0123456789abcdef01234567" passes while uppercase or
// 23 digits fail.
bool isObjectIDHex(const std::string& s) {
  return s.size() == 24 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Each case must produce no upload, no printed line and an empty execution id.
TEST(Telemetry, ModesThatSendNothing) {
  struct Case {
    const char* name;
    profile::Mode mode;
    std::string write_key;
  };
  const Case cases[] = {
      {"off", profile::Mode("off"), kWriteKey},
      // Only a hand-edited profile can hold this; it must not break or enable anything.
      {"unknown stored value", profile::Mode("sometimes"), kWriteKey},
      {"no write key built in", profile::Mode("on"), ""},
      {"empty mode without write key", profile::Mode(""), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TrackingAPI api;
    Options opts = api.Opts();
    // Overriding the key is what makes the "no write key" cases disable sending even when the mode
    // is "on".
    opts.write_key = c.write_key;
    std::ostringstream out;
    // Output is captured so that any stdout-style printing in these modes would make the test
    // fail.
    opts.out = &out;
    auto svc = NewService(c.mode, "public-key", "whoami", "2.1.4", opts);
    svc->TrackEvent(kEventTypeCommandStart);
    svc->TrackEvent(kEventTypeCommandComplete);
    svc->Close();
    EXPECT_TRUE(api.server.Requests().empty());
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(svc->ExecutionID(), "");
  }
}

// Stdout mode writes "command: EVENT [{key value} ...]" for each event and uploads nothing, yet
// still assigns a real execution id.
TEST(Telemetry, StdoutModePrintsOneLinePerEvent) {
  TrackingAPI api;
  std::ostringstream out;
  Options opts = api.Opts();
  opts.out = &out;
  auto svc = NewService(profile::Mode("stdout"), "public-key", "app create", "2.1.4", opts);
  std::vector<EventData> extra = {{"templateId", std::string("triggers")}};
  svc->TrackEvent(kEventTypeCommandStart, extra);
  auto data = extra;
  // ErrorFields adds err and err_msg, both rendered as the message text, which is why the error
  // line shows it twice.
  for (auto& f : ErrorFields(Error("failed to create app: no"))) data.push_back(f);
  svc->TrackEvent(kEventTypeCommandError, data);
  svc->TrackEvent(kEventTypeCommandVersionCheck);
  svc->Close();

  EXPECT_EQ(out.str(),
            "app create: COMMAND_START [{templateId triggers}]\n"
            "app create: COMMAND_ERROR [{templateId triggers} {err failed to create app: no} "
            "{err_msg failed to create app: no}]\n"
            "app create: COMMAND_VERSION_CHECK []\n");
  EXPECT_TRUE(api.server.Requests().empty());
  EXPECT_TRUE(isObjectIDHex(svc->ExecutionID()));
}

TEST(Telemetry, OnModeSendsTrackMessagesWithTheWriteKey) {
  // The empty mode is expected to behave exactly like "on" when a write key is present.
  for (const char* mode : {"on", ""}) {
    SCOPED_TRACE(mode);
    TrackingAPI api;
    auto svc = NewService(profile::Mode(mode), "public-key", "push", "2.1.4", api.Opts());
    svc->TrackEvent(kEventTypeCommandStart);
    auto fields = ErrorFields(Error("push failed: boom"));
    fields.push_back({"cmd", std::string("replaced")});  // a data key replaces a built-in one
    fields.push_back({"count", std::int64_t{3}});
    svc->TrackEvent(kEventTypeCommandError, fields);
    svc->Close();

    const auto requests = api.server.Requests();
    ASSERT_FALSE(requests.empty());
    for (const auto& req : requests) {
      EXPECT_EQ(req.Header("Authorization"), "Basic dGVzdC1rZXk6");  // "test-key:" in base64
      EXPECT_EQ(req.Header("Content-Type"), "application/json");
    }
    const auto msgs = api.Messages();
    ASSERT_EQ(msgs.size(), 2u);
    for (const auto& m : msgs) {
      EXPECT_EQ(m.at("type"), "track");
      EXPECT_EQ(m.at("userId"), "public-key");
      EXPECT_TRUE(isObjectIDHex(m.at("messageId")));
      EXPECT_TRUE(m.at("timestamp").is_string());
      // Every message carries the execution id as xid and the version as v.
      EXPECT_EQ(m.at("properties").at("xid"), svc->ExecutionID());
      EXPECT_EQ(m.at("properties").at("v"), "2.1.4");
    }
    EXPECT_NE(msgs[0].at("messageId"), msgs[1].at("messageId"));
    EXPECT_EQ(msgs[0].at("event"), "COMMAND_START");
    // An event without data gets exactly three properties: cmd, xid and v.
    EXPECT_EQ(msgs[0].at("properties"), json({{"cmd", "push"}, {"xid", svc->ExecutionID()}, {"v", "2.1.4"}}));
    EXPECT_EQ(msgs[1].at("event"), "COMMAND_ERROR");
    EXPECT_EQ(msgs[1].at("properties").at("err_msg"), "push failed: boom");
    EXPECT_EQ(msgs[1].at("properties").at("err"), "push failed: boom");
    EXPECT_EQ(msgs[1].at("properties").at("cmd"), "replaced");
    EXPECT_EQ(msgs[1].at("properties").at("count"), 3);
  }
}

TEST(Telemetry, EachRunHasItsOwnExecutionID) {
  TrackingAPI api;
  auto a = NewService(profile::Mode("on"), "k", "whoami", "2.1.4", api.Opts());
  auto b = NewService(profile::Mode("on"), "k", "whoami", "2.1.4", api.Opts());
  EXPECT_TRUE(isObjectIDHex(a->ExecutionID()));
  EXPECT_NE(a->ExecutionID(), b->ExecutionID());
}

// Each block makes the upload fail in a different way: a 500 answer, an answer held back, or no
// listener. In every case TrackEvent and Close must return without throwing.
TEST(Telemetry, UploadFailuresAreSwallowedAndCloseReturns) {
  {
    SCOPED_TRACE("service answers with errors");
    ScriptedServer server;
    server.SetFallback([](const auto&) { return testing::ScriptedResponse{.status = 500, .body = "{}"}; });
    auto svc =
        NewService(profile::Mode("on"), "k", "whoami", "2.1.4", Options{kWriteKey, server.URL(), nullptr});
    svc->TrackEvent(kEventTypeCommandStart);
    svc->Close();
    svc->Close();  // closing twice is harmless
    EXPECT_FALSE(server.Requests().empty());
  }
  {
    SCOPED_TRACE("service never answers");
    ScriptedServer server;
    server.SetFallback([](const auto&) {
      // The answer is delayed by 60 seconds, so the upload is still pending when Close runs.
      return testing::ScriptedResponse{.status = 200, .body = "{}", .delay = std::chrono::seconds(60)};
    });
    auto svc =
        NewService(profile::Mode("on"), "k", "whoami", "2.1.4", Options{kWriteKey, server.URL(), nullptr});
    svc->TrackEvent(kEventTypeCommandStart);
    svc->Close();
  }
  {
    SCOPED_TRACE("nothing listens");
    auto svc = NewService(profile::Mode("on"), "k", "whoami", "2.1.4",
                          Options{kWriteKey, testing::kNothingListensURL, nullptr});
    svc->TrackEvent(kEventTypeCommandStart);
    svc->Close();
  }
}

TEST(AnalyticsClient, SplitsTheQueueIntoBatchesInOrder) {
  TrackingAPI api;
  // With batch_size 2, five messages go out as batches of 2, 2 and 1, giving three requests. The
  // endpoint has a trailing slash that must not stop the batches from arriving.
  AnalyticsConfig config{.write_key = kWriteKey, .endpoint = api.server.URL() + "/", .batch_size = 2};
  auto client = AnalyticsClient::New(config);
  ASSERT_NE(client, nullptr);
  for (int i = 0; i < 5; ++i) {
    client->Enqueue(
        TrackMessage{.message_id = std::to_string(i), .timestamp = {}, .event = "E", .user_id = "u"});
  }
  client->Close();

  EXPECT_EQ(api.server.Requests().size(), 3u);
  std::vector<std::string> ids;
  for (const auto& m : api.Messages()) ids.push_back(m.at("messageId"));
  // Order must survive the split across batches.
  EXPECT_EQ(ids, (std::vector<std::string>{"0", "1", "2", "3", "4"}));
}

TEST(AnalyticsClient, RejectsWhatTheTrackingAPIWouldRefuse) {
  // An empty write key or a non-HTTP scheme makes New return null instead of a client.
  EXPECT_EQ(AnalyticsClient::New({.write_key = "", .endpoint = "http://127.0.0.1:1"}), nullptr);
  EXPECT_EQ(AnalyticsClient::New({.write_key = kWriteKey, .endpoint = "ftp://127.0.0.1"}), nullptr);

  TrackingAPI api;
  auto client = AnalyticsClient::New({.write_key = kWriteKey, .endpoint = api.server.URL()});
  ASSERT_NE(client, nullptr);
  // A message with no user id or no event is dropped before sending, so no request is made at all.
  client->Enqueue(TrackMessage{.message_id = "no-user", .timestamp = {}, .event = "E", .user_id = ""});
  client->Enqueue(TrackMessage{.message_id = "no-event", .timestamp = {}, .event = "", .user_id = "u"});
  client->Close();
  EXPECT_TRUE(api.server.Requests().empty());
}

TEST(TelemetryFields, ErrorAndConfigVersion) {
  // The err field keeps the Error value itself, while err_msg holds its text.
  const auto fields = ErrorFields(Error("boom"));
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0].Key, "err");
  EXPECT_EQ(std::get<Error>(fields[0].Value).Message(), "boom");
  EXPECT_EQ(fields[1].Key, "err_msg");
  EXPECT_EQ(ValueText(fields[1].Value), "boom");

  // The integer version is stored as its decimal string, for example 20210101 becomes "20210101".
  const auto v = ConfigVersionField(20210101);
  EXPECT_EQ(v.Key, "app_config_version");
  EXPECT_EQ(std::get<std::string>(v.Value), "20210101");
}

}  // namespace
}  // namespace tessary::telemetry
