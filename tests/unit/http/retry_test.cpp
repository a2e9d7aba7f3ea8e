#include "http/retry.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <deque>
#include <thread>
#include <vector>

#include "support/raw_server.h"

namespace tessary::http {
namespace {

using namespace std::chrono_literals;

// One scripted outcome of a try: a status, or a transport failure of some kind.
struct Outcome {
  int status = 0;
  std::optional<TransportError::Kind> failure;
  std::string retry_after;
};

// Plays its outcomes in order and records each try's method and body.
class ScriptedTransport final : public Transport {
 public:
  explicit ScriptedTransport(std::vector<Outcome> outcomes) : outcomes_(outcomes.begin(), outcomes.end()) {}

  Result<Response> Do(const Context&, Request req) override {
    std::string body;
    if (req.body) body = ReadAll(*req.body).value_or("<unreadable>");
    bodies.push_back(body);
    Outcome o = outcomes_.empty() ? Outcome{.status = 200} : outcomes_.front();
    if (!outcomes_.empty()) outcomes_.pop_front();
    if (o.failure) return Fail(Error("scripted failure", TransportError{*o.failure}));
    Response r;
    r.status = o.status;
    if (!o.retry_after.empty()) r.headers.Set("Retry-After", o.retry_after);
    r.body = BytesReader("");
    return r;
  }

  std::vector<std::string> bodies;

 private:
  std::deque<Outcome> outcomes_;
};

Request request(std::string method, bool replayable_body = false, bool one_shot_body = false) {
  Request req;
  req.method = std::move(method);
  req.url = "http://127.0.0.1:1/api/x";
  if (replayable_body) req.SetBody("payload");
  if (one_shot_body) req.body = BytesReader("payload");
  return req;
}

constexpr RetryPolicy kQuick{.max_tries = 3, .base_delay = 1ms};
constexpr auto kRefused = TransportError::Kind::kConnect;
constexpr auto kDropped = TransportError::Kind::kReset;

TEST(Retries, OnlyWhatCannotActTwiceIsTriedAgain) {
  struct Case {
    const char* name;
    Request req;
    std::vector<Outcome> outcomes;
    int want_tries;
    int want_status;  // 0: the call fails
  } cases[] = {
      {"GET after 503", request("GET"), {{503}, {200}}, 2, 200},
      {"GET after a refused and a dropped connection",
       request("GET"),
       {{0, kRefused}, {0, kDropped}, {200}},
       3,
       200},
      {"GET after a timeout before any answer",
       request("GET"),
       {{0, TransportError::Kind::kTimeout}, {200}},
       2,
       200},
      {"GET gives up after three tries", request("GET"), {{503}, {502}, {504}}, 3, 504},
      {"GET after 429", request("GET"), {{429}, {200}}, 2, 200},
      {"DELETE after a dropped connection", request("DELETE"), {{0, kDropped}, {204}}, 2, 204},
      {"PUT with a body that can be read again", request("PUT", true), {{502}, {204}}, 2, 204},
      {"PUT with a body that can be read only once", request("PUT", false, true), {{502}}, 1, 502},
      {"POST is never repeated", request("POST", true), {{503}}, 1, 503},
      {"POST after a refused connection", request("POST", true), {{0, kRefused}}, 1, 0},
      {"PATCH is never repeated", request("PATCH", true), {{0, kDropped}}, 1, 0},
      {"an answer that is not transient", request("GET"), {{500}}, 1, 500},
      {"a refused certificate", request("GET"), {{0, TransportError::Kind::kTLS}}, 1, 0},
      {"an unknown host", request("GET"), {{0, TransportError::Kind::kResolve}}, 1, 0},
      {"a cancelled request", request("GET"), {{0, TransportError::Kind::kCanceled}}, 1, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto inner = std::make_shared<ScriptedTransport>(c.outcomes);
    auto r = WithRetries(inner, kQuick)->Do(Context::Background(), c.req);
    EXPECT_EQ(static_cast<int>(inner->bodies.size()), c.want_tries);
    if (c.want_status == 0) {
      EXPECT_FALSE(r);
    } else {
      ASSERT_TRUE(r) << r.error().Message();
      EXPECT_EQ(r->status, c.want_status);
    }
  }
}

TEST(Retries, EveryTrySendsTheWholeBodyAgain) {
  auto inner = std::make_shared<ScriptedTransport>(std::vector<Outcome>{{503}, {0, kDropped}, {204}});
  auto r = WithRetries(inner, kQuick)->Do(Context::Background(), request("PUT", true));
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(inner->bodies, (std::vector<std::string>{"payload", "payload", "payload"}));
}

TEST(Retries, CancellingDuringTheWaitEndsItAtOnce) {
  // A wait of about a minute that the cancellation must cut short; the test would time out if it
  // did not.
  auto inner = std::make_shared<ScriptedTransport>(std::vector<Outcome>{{503, {}, "60"}, {200}});
  auto ctx = Context::Background().WithCancel();
  std::thread canceller([&] {
    std::this_thread::sleep_for(50ms);
    ctx.Cancel();
  });
  auto r = WithRetries(inner, {.max_tries = 3, .base_delay = 60s})->Do(ctx, request("GET"));
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(IsTransportKind(r.error(), TransportError::Kind::kCanceled));
  EXPECT_EQ(r.error().Message(), "Get \"http://127.0.0.1:1/api/x\": context canceled");
  EXPECT_EQ(inner->bodies.size(), 1u);
}

TEST(Retries, ADeadlineThatPassesDuringTheWaitEndsWithTheLastTrysFailure) {
  // The request's own deadline passes while waiting to try again: the caller must learn that the
  // request timed out (and say so), not that a wait was cut short.
  auto inner =
      std::make_shared<ScriptedTransport>(std::vector<Outcome>{{0, TransportError::Kind::kTimeout}, {200}});
  auto ctx = Context::Background().WithTimeout(50ms);
  auto r = WithRetries(inner, {.max_tries = 3, .base_delay = 60s})->Do(ctx, request("GET"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(IsTransportKind(r.error(), TransportError::Kind::kTimeout)) << r.error().Message();
  EXPECT_EQ(r.error().Message(), "scripted failure");
  EXPECT_EQ(inner->bodies.size(), 1u);
}

TEST(Retries, RetryAfterIsReadAsSecondsOrAnHTTPDate) {
  // Wed, 21 Oct 2015 07:28:00 GMT
  auto now = std::chrono::system_clock::from_time_t(1445412480) - 10s;
  struct Case {
    const char* value;
    std::optional<std::chrono::milliseconds> want;
  } cases[] = {
      {"120", 120000ms},
      {" 3 ", 3000ms},
      {"0", 0ms},
      {"Wed, 21 Oct 2015 07:28:00 GMT", 10000ms},
      {"Wed, 21 Oct 2015 07:27:00 GMT", 0ms},  // already past
      {"99999999999999999999", 86400000ms},    // absurdly long: a day, and never an overflow
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"1.5", std::nullopt},
      {"soon", std::nullopt},
      {"Wed, 21 Oct 2015 07:28:00 GMT extra", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(ParseRetryAfter(c.value, now), c.want);
  }
}

// Against a real server: the first connection is reset as soon as the request arrives, the
// second is answered 503, every later one 200.
class FlakyServer {
 public:
  FlakyServer()
      : server_([this](int fd) {
          if (testing::RawServer::ReadHead(fd).empty()) return;
          int n = ++served_;
          if (n == 1) {
            linger hard{.l_onoff = 1, .l_linger = 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            return;  // closing now sends a reset
          }
          testing::RawServer::Send(
              fd, n == 2
                      ? "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
                      : "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
        }) {}
  std::string URL() const { return server_.URL() + "/api/x"; }
  int Served() const { return served_; }

 private:
  std::atomic<int> served_{0};
  testing::RawServer server_;
};

TEST(Retries, AGetOutlivesAResetAndA503WhileAPostGoesOutOnce) {
  auto transport = WithRetries(NewTransport(), kQuick);
  {
    FlakyServer server;
    Request get;
    get.url = server.URL();
    auto r = transport->Do(Context::Background(), get);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(*r->ReadBody(), "ok");
    EXPECT_EQ(server.Served(), 3);
  }
  {
    FlakyServer server;
    Request post;
    post.method = "POST";
    post.url = server.URL();
    post.SetBody("{}");
    auto r = transport->Do(Context::Background(), post);
    EXPECT_FALSE(r);
    EXPECT_EQ(server.Served(), 1);
  }
}

}  // namespace
}  // namespace tessary::http
