// What a hostile or broken server can do to a transfer: send too much, send nothing, send slowly,
// or redirect a request that carries credentials somewhere else.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "http/client.h"
#include "support/raw_server.h"
#include "support/scripted_server.h"

namespace tessary::http {
namespace {

using namespace std::chrono_literals;
using testing::RawServer;
using testing::RecordedRequest;
using testing::ScriptedResponse;
using testing::ScriptedServer;

TEST(TransportLimits, BodiesOverTheLimitFailNamingTheHostAndTheLimit) {
  ScriptedServer server;
  server.SetFallback([](const RecordedRequest& r) {
    return ScriptedResponse{.status = r.path == "/big" ? 500 : 200,
                            .body = std::string(r.path == "/big" ? 5000 : 1024, 'x')};
  });
  auto t = NewTransport();
  struct Case {
    const char* path;
    std::size_t limit;
    bool fits;
  } cases[] = {{"/big", 1024, false}, {"/exact", 1024, true}, {"/exact", 1023, false}};
  for (const auto& c : cases) {
    auto res = t->Do(Context::Background(), Request{.url = server.URL() + c.path});
    ASSERT_TRUE(res) << res.error().Message();
    auto body = res->ReadBody(c.limit);
    EXPECT_EQ(static_cast<bool>(body), c.fits) << c.path << " " << c.limit;
    if (!body) {
      EXPECT_TRUE(body.error().Is<BodyTooLarge>());
      EXPECT_NE(body.error().Message().find("127.0.0.1:" + std::to_string(server.Port())), std::string::npos)
          << body.error().Message();
      EXPECT_NE(body.error().Message().find("limit of " + SizeText(c.limit)), std::string::npos);
    }
  }

  // A body of unknown length is cut off as soon as it passes the limit.
  auto stream = BytesReader(std::string(3000, 'y'));
  auto read = ReadAll(*stream, 2048);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().Message(), "body is larger than the limit of 2 KiB");
  EXPECT_EQ(SizeText(kMaxJSONBody), "64 MiB");
  EXPECT_EQ(SizeText(kMaxErrorBody), "1 MiB");
  EXPECT_EQ(SizeText(100), "100 bytes");
}

TEST(TransportLimits, AnEndlessChunkedBodyStopsAtTheLimit) {
  RawServer server([](int fd) {
    RawServer::ReadHead(fd);
    RawServer::Send(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
    const std::string chunk = "1000\r\n" + std::string(0x1000, 'z') + "\r\n";
    while (RawServer::Send(fd, chunk)) {
    }
  });
  auto res = NewTransport()->Do(Context::Background(), Request{.url = server.URL() + "/endless"});
  ASSERT_TRUE(res) << res.error().Message();
  auto body = res->ReadBody(std::size_t{1} << 20);
  ASSERT_FALSE(body);
  EXPECT_TRUE(body.error().Is<BodyTooLarge>()) << body.error().Message();
}

TEST(TransportLimits, ATransferOnWhichNothingMovesEndsAtTheStallLimit) {
  RawServer silent;  // accepts the connection, never answers
  auto t = NewTransport({.stall_timeout = 300ms});
  auto res = t->Do(Context::Background(), Request{.method = "POST", .url = silent.URL() + "/login"});
  ASSERT_FALSE(res);
  EXPECT_TRUE(IsTransportKind(res.error(), TransportError::Kind::kTimeout)) << res.error().Message();
  EXPECT_EQ(res.error().Message(), "Post \"" + silent.URL() + "/login\": no data moved for 300ms");

  // A body that stops halfway is cut off the same way.
  RawServer halfway([](int fd) {
    RawServer::ReadHead(fd);
    RawServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly a little");
    std::this_thread::sleep_for(3s);
  });
  auto started = t->Do(Context::Background(), Request{.url = halfway.URL() + "/x"});
  ASSERT_TRUE(started) << started.error().Message();
  auto body = started->ReadBody();
  ASSERT_FALSE(body);
  EXPECT_TRUE(IsTransportKind(body.error(), TransportError::Kind::kTimeout)) << body.error().Message();
}

TEST(TransportLimits, ASlowSteadyTransferIsNeverCutOff) {
  // Each byte comes well inside the stall limit, and the whole takes longer than the limit; a
  // caller that pauses between reads is not the server stalling either.
  RawServer trickle([](int fd) {
    RawServer::ReadHead(fd);
    RawServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\n");
    for (int i = 0; i < 8; ++i) {
      std::this_thread::sleep_for(100ms);
      if (!RawServer::Send(fd, "b")) return;
    }
  });
  auto res =
      NewTransport({.stall_timeout = 250ms})->Do(Context::Background(), Request{.url = trickle.URL() + "/t"});
  ASSERT_TRUE(res) << res.error().Message();
  std::this_thread::sleep_for(400ms);
  auto body = res->ReadBody();
  ASSERT_TRUE(body) << body.error().Message();
  EXPECT_EQ(*body, "bbbbbbbb");
}

TEST(TransportLimits, CancellingEndsAnEndlessBodyWhileItIsRead) {
  RawServer server([](int fd) {
    RawServer::ReadHead(fd);
    RawServer::Send(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
    const std::string chunk = "100\r\n" + std::string(0x100, 'z') + "\r\n";
    while (RawServer::Send(fd, chunk)) std::this_thread::sleep_for(1ms);
  });
  Context ctx = Context::Background().WithCancel();
  auto res = NewTransport()->Do(ctx, Request{.url = server.URL() + "/endless"});
  ASSERT_TRUE(res) << res.error().Message();
  std::thread canceller([ctx] {
    std::this_thread::sleep_for(200ms);
    ctx.Cancel();
  });
  auto body = ReadAll(*res->body);
  canceller.join();
  ASSERT_FALSE(body);
  EXPECT_TRUE(IsTransportKind(body.error(), TransportError::Kind::kCanceled)) << body.error().Message();
}

TEST(TransportRetries, ARequestThatIsNotIdempotentIsNeverSentTwice) {
  // The server answers a GET and keeps that connection open; any POST it reads, on whichever
  // connection, it counts and drops unanswered. Had the POST gone out on the pooled connection,
  // the drop would have made the client send it again on a fresh one.
  std::atomic<int> posts{0};
  RawServer server([&](int fd) {
    for (int n = 0; n < 2; ++n) {
      std::string head = RawServer::ReadHead(fd);
      if (head.rfind("POST ", 0) == 0) {
        ++posts;
        return;
      }
      if (head.empty() || n == 1) return;
      RawServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
      pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
      if (::poll(&p, 1, 1500) <= 0) return;  // no second request here: serve the next connection
    }
  });
  auto t = NewTransport({.stall_timeout = 5s});
  {
    auto first = t->Do(Context::Background(), Request{.url = server.URL() + "/first"});
    ASSERT_TRUE(first) << first.error().Message();
    ASSERT_TRUE(first->ReadBody());
  }  // the finished transfer hands its connection back to the pool

  Request post{.method = "POST", .url = server.URL() + "/login"};
  post.SetBody("{}");
  auto login = t->Do(Context::Background(), post);
  EXPECT_FALSE(login);
  EXPECT_EQ(posts.load(), 1);
}

TEST(TransportRedirects, CredentialsNeverFollowARedirectToAnotherOrigin) {
  ScriptedServer other;
  other.SetFallback(
      [](const RecordedRequest&) { return ScriptedResponse{.status = 200, .body = "elsewhere"}; });
  ScriptedServer origin;
  origin.SetFallback([&](const RecordedRequest& r) {
    if (r.path == "/here") return ScriptedResponse{.status = 200, .body = "here"};
    std::string to = r.path == "/same" ? origin.URL() + "/here" : other.URL() + "/took";
    return ScriptedResponse{.status = r.path == "/see-other" ? 303 : 307, .headers = {{"Location", to}}};
  });

  struct Case {
    const char* name;
    const char* path;
    bool bearer;
    bool credentials;  // Request::credentials: secrets in the body
    const char* want;  // body of the final answer, or nullptr for a refusal
  } cases[] = {
      {"login keys in the body", "/away", false, true, nullptr},
      {"a bearer token", "/away", true, false, nullptr},
      {"a bearer token, see other", "/see-other", true, false, nullptr},
      {"a bearer token, same origin", "/same", true, false, "here"},
      {"nothing secret", "/away", false, false, "elsewhere"},
  };
  auto t = NewTransport();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t before = other.Requests().size();
    Request req{.method = "POST", .url = origin.URL() + c.path};
    req.SetBody(R"({"username":"pub","apiKey":"secret"})");
    req.credentials = c.credentials;
    if (c.bearer) req.headers.Set("Authorization", "Bearer t0k3n");
    auto res = t->Do(Context::Background(), req);
    if (c.want == nullptr) {
      ASSERT_FALSE(res);
      EXPECT_NE(res.error().Message().find("refused to follow a redirect to http://127.0.0.1:" +
                                           std::to_string(other.Port())),
                std::string::npos)
          << res.error().Message();
      EXPECT_EQ(other.Requests().size(), before) << "nothing may reach the other origin";
    } else {
      ASSERT_TRUE(res) << res.error().Message();
      EXPECT_EQ(*res->ReadBody(), c.want);
    }
  }
}

TEST(TransportRedirects, SeeOtherTurnsIntoAGetWithoutTheBody) {
  ScriptedServer server;
  server.Handle("POST", "/form", [](const RecordedRequest&) {
    return ScriptedResponse{.status = 303, .headers = {{"Location", "/result"}}};
  });
  server.Handle("GET", "/result", [](const RecordedRequest& r) {
    return ScriptedResponse{.status = 200, .body = "got " + std::to_string(r.body.size())};
  });
  Request req{.method = "POST", .url = server.URL() + "/form"};
  req.SetBody("payload");
  auto res = NewTransport()->Do(Context::Background(), req);
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(*res->ReadBody(), "got 0");
  EXPECT_EQ(res->url, server.URL() + "/result");
}

TEST(TransportRedirects, AnEndlessChainStopsAfterTenHops) {
  ScriptedServer server;
  std::atomic<int> n{0};
  server.SetFallback([&](const RecordedRequest&) {
    return ScriptedResponse{.status = 302, .headers = {{"Location", "/hop" + std::to_string(++n)}}};
  });
  auto res = NewTransport()->Do(Context::Background(), Request{.url = server.URL() + "/start"});
  ASSERT_FALSE(res);
  EXPECT_NE(res.error().Message().find("stopped after 10 redirects"), std::string::npos)
      << res.error().Message();
  EXPECT_EQ(server.Requests().size(), 11u);
}

}  // namespace
}  // namespace tessary::http
