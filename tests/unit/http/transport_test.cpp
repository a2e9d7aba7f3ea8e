#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include "http/client.h"
#include "http/multipart.h"
#include "support/process.h"
#include "support/raw_server.h"
#include "support/scripted_server.h"

namespace tessary::http {
namespace {

using testing::ScriptedResponse;
using testing::ScriptedServer;

TEST(Transport, SendsRequestAndReturnsStatusHeadersAndBody) {
  ScriptedServer server;
  server.Expect("GET", "/api/x", {.status = 200, .body = R"({"ok":true})", .headers = {{"X-Trace", "t1"}}});
  auto t = NewTransport();
  Request req;
  req.url = WithQuery(server.URL() + "/api/x", {{"q", "a b"}});
  req.headers.Set("Accept", "application/json");
  req.headers.Set("X-DOSK-Request-Origin", "ostrel-dosk-cli");
  auto res = t->Do(Context::Background(), req);
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->status_line, "200 OK");
  EXPECT_EQ(res->headers.Get("x-trace"), "t1");
  EXPECT_EQ(res->content_length, 11);
  EXPECT_EQ(*res->ReadBody(), R"({"ok":true})");

  auto got = server.Requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].target, "/api/x?q=a+b");
  EXPECT_EQ(got[0].Header("Accept"), "application/json");
  EXPECT_EQ(got[0].Header("X-DOSK-Request-Origin"), "ostrel-dosk-cli");
  EXPECT_TRUE(server.Failures().empty());
}

TEST(Transport, BodiesReachTheServerAsSent) {
  ScriptedServer server;
  server.SetFallback([](const testing::RecordedRequest&) { return ScriptedResponse{.status = 204}; });
  auto t = NewTransport();

  struct Case {
    const char* method;
    const char* body;  // nullptr: no body
  } cases[] = {
      {"POST", R"({"username":"u"})"},
      {"PATCH", "[1,2]"},
      {"DELETE", R"({"draft_id":"d"})"},
      {"POST", nullptr},
      {"PUT", nullptr},
      {"DELETE", nullptr},
  };
  for (const auto& c : cases) {
    Request req;
    req.method = c.method;
    req.url = server.URL() + "/b";
    if (c.body != nullptr) {
      req.headers.Set("Content-Type", "application/json");
      req.SetBody(c.body);
    }
    auto res = t->Do(Context::Background(), req);
    ASSERT_TRUE(res) << c.method << ": " << res.error().Message();
    EXPECT_EQ(res->status, 204);
  }
  auto got = server.Requests();
  ASSERT_EQ(got.size(), std::size(cases));
  for (std::size_t i = 0; i < got.size(); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(got[i].method, c.method);
    EXPECT_EQ(got[i].body, c.body == nullptr ? "" : c.body) << c.method;
    // curl's own defaults (a form content type, waiting for 100-continue) must not leak in.
    EXPECT_EQ(got[i].Header("Content-Type"), c.body == nullptr ? "" : "application/json") << c.method;
    EXPECT_FALSE(got[i].HasHeader("Expect"));
  }
  // Bodiless POST and PUT still say how long their (empty) body is.
  EXPECT_EQ(got[3].Header("Content-Length"), "0");
  EXPECT_EQ(got[4].Header("Content-Length"), "0");
}

TEST(Transport, GetCanCarryABody) {
  // Some admin endpoints take a JSON body on GET. The loopback server drops such bodies
  // unread, so this looks at what was announced and closes the connection after one exchange.
  ScriptedServer server;
  server.Enqueue({.status = 200, .headers = {{"Connection", "close"}}});
  Request req;
  req.url = server.URL() + "/deployments";
  req.headers.Set("Content-Type", "application/json");
  req.SetBody(R"({"draft_id":"d"})");
  auto res = NewTransport()->Do(Context::Background(), req);
  ASSERT_TRUE(res) << res.error().Message();
  auto got = server.Requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "GET");
  EXPECT_EQ(got[0].Header("Content-Length"), "16");
}

TEST(Transport, StreamsAFileBodyAsItIsPulled) {
  testing::TempDir dir;
  std::string content(300000, 'z');
  for (std::size_t i = 0; i < content.size(); i += 997) content[i] = static_cast<char>('a' + i % 26);
  ASSERT_TRUE(testing::WriteFile(dir.Join("f.bin"), content));
  auto body = std::make_shared<StreamedBody>();
  body->Append("--b\r\n\r\n");
  ASSERT_TRUE(body->AppendFile(dir.Join("f.bin")));
  body->Append("\r\n--b--\r\n");

  ScriptedServer server;
  server.Expect("PUT", "/upload", {.status = 204});
  Request req;
  req.method = "PUT";
  req.url = server.URL() + "/upload";
  SetStreamedBody(req, body);
  auto res = NewTransport()->Do(Context::Background(), req);
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->status, 204);
  auto got = server.Requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Header("Content-Length"), std::to_string(body->Length()));
  EXPECT_TRUE(got[0].body == "--b\r\n\r\n" + content + "\r\n--b--\r\n");
}

// Reads one request (head and a body of the declared length) from `fd`; false when the peer
// went away first.
bool ReadRequest(int fd, std::string& head, std::string& body) {
  std::string got;
  char buf[65536];
  for (;;) {
    auto end = got.find("\r\n\r\n");
    if (end != std::string::npos) {
      head = got.substr(0, end + 4);
      auto at = head.find("Content-Length: ");
      std::size_t length = at == std::string::npos ? 0 : std::stoul(head.substr(at + 16));
      if (got.size() - head.size() >= length) {
        body = got.substr(head.size(), length);
        return true;
      }
    }
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    got.append(buf, static_cast<std::size_t>(n));
  }
}

TEST(Transport, RewindsAStreamedBodyWhenAKeptConnectionDiesUnderIt) {
  // The server answers the first PUT and keeps the connection, then drops it as the second PUT
  // arrives on it: curl sends the request again on a new connection, rewinding the body.
  testing::TempDir dir;
  std::string content(256 * 1024, 'q');
  ASSERT_TRUE(testing::WriteFile(dir.Join("f.bin"), content));
  auto body = std::make_shared<StreamedBody>();
  ASSERT_TRUE(body->AppendFile(dir.Join("f.bin")));

  std::mutex mu;
  std::vector<std::string> bodies;
  testing::RawServer server([&](int fd) {
    std::string head, got;
    while (ReadRequest(fd, head, got)) {
      bool drop;
      {
        std::lock_guard lock(mu);
        drop = bodies.size() == 1;
        bodies.push_back(got);
      }
      if (drop) return;
      if (!testing::RawServer::Send(fd, "HTTP/1.1 204 No Content\r\n\r\n")) return;
    }
  });
  auto transport = NewTransport();
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    Request req;
    req.method = "PUT";
    req.url = server.URL() + "/upload";
    SetStreamedBody(req, body);
    auto res = transport->Do(Context::Background(), req);
    ASSERT_TRUE(res) << res.error().Message();
    EXPECT_EQ(res->status, 204);
    ASSERT_TRUE(res->ReadBody());
  }
  std::lock_guard lock(mu);
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_GE(server.Accepted(), 2);
  for (const std::string& b : bodies) EXPECT_TRUE(b == content);
}

TEST(Transport, LargeBodyIsReadInPieces) {
  ScriptedServer server;
  std::string big;
  for (int i = 0; i < 300000; ++i) big += static_cast<char>('a' + i % 23);
  server.Enqueue({.status = 200, .body = big, .content_type = "application/octet-stream"});
  auto res = NewTransport()->Do(Context::Background(), Request{.url = server.URL() + "/f"});
  ASSERT_TRUE(res);
  std::string got;
  char buf[777];
  for (;;) {
    auto n = res->body->Read(buf, sizeof buf);
    ASSERT_TRUE(n);
    if (*n == 0) break;
    got.append(buf, *n);
  }
  EXPECT_EQ(got, big);
}

TEST(Transport, ErrorStatusesAreResponsesNotErrors) {
  ScriptedServer server;
  server.Enqueue({.status = 500, .body = "<html>oops</html>", .content_type = "text/html"});
  server.Enqueue({.status = 404, .body = "", .content_type = ""});
  auto t = NewTransport();
  auto r1 = t->Do(Context::Background(), Request{.url = server.URL() + "/a"});
  ASSERT_TRUE(r1);
  EXPECT_EQ(r1->status_line, "500 Internal Server Error");
  EXPECT_EQ(*r1->ReadBody(), "<html>oops</html>");
  auto r2 = t->Do(Context::Background(), Request{.url = server.URL() + "/b"});
  ASSERT_TRUE(r2);
  EXPECT_EQ(r2->status_line, "404 Not Found");
  EXPECT_EQ(*r2->ReadBody(), "");
}

TEST(Transport, FollowsRedirectsAndReplaysTheBody) {
  ScriptedServer server;
  server.Handle("POST", "/old", [](const testing::RecordedRequest&) {
    return ScriptedResponse{.status = 307, .headers = {{"Location", "/new"}}};
  });
  server.Handle("POST", "/new", [](const testing::RecordedRequest& r) {
    return ScriptedResponse{.status = 201, .body = r.body};
  });
  Request req;
  req.method = "POST";
  req.url = server.URL() + "/old";
  req.SetBody("payload");
  auto res = NewTransport()->Do(Context::Background(), req);
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->status, 201);
  EXPECT_EQ(*res->ReadBody(), "payload");
  EXPECT_EQ(res->url, server.URL() + "/new");

  // Without following, the redirect itself is the answer.
  auto plain = NewTransport({.follow_redirects = FollowRedirects::kNo})->Do(Context::Background(), req);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, 307);
}

TEST(Transport, FailuresCarryTheirKind) {
  auto t = NewTransport();
  {
    // A cancelled command ends a transfer that is waiting on a slow server.
    ScriptedServer server;
    server.Enqueue({.status = 200, .delay = std::chrono::milliseconds(10000)});
    Context ctx = Context::Background().WithCancel();
    std::thread canceller([ctx] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ctx.Cancel();
    });
    auto res = t->Do(ctx, Request{.url = server.URL() + "/slow"});
    canceller.join();
    ASSERT_FALSE(res);
    EXPECT_TRUE(IsTransportKind(res.error(), TransportError::Kind::kCanceled));
    EXPECT_TRUE(res.error().Is<Canceled>());
  }
  {
    ScriptedServer server;
    server.Enqueue({.status = 200, .delay = std::chrono::milliseconds(10000)});
    auto res = NewTransport({.timeout = std::chrono::milliseconds(200)})
                   ->Do(Context::Background(), Request{.url = server.URL() + "/slow"});
    ASSERT_FALSE(res);
    EXPECT_TRUE(IsTransportKind(res.error(), TransportError::Kind::kTimeout)) << res.error().Message();
  }
  {
    ScriptedServer server;
    server.Enqueue({.status = 200, .delay = std::chrono::milliseconds(10000)});
    auto res = t->Do(Context::Background().WithTimeout(std::chrono::milliseconds(200)),
                     Request{.url = server.URL() + "/slow"});
    ASSERT_FALSE(res);
    EXPECT_TRUE(IsTransportKind(res.error(), TransportError::Kind::kTimeout)) << res.error().Message();
  }
  {
    auto res = t->Do(Context::Background(),
                     Request{.url = std::string(tessary::testing::kNothingListensURL) + "/x"});
    ASSERT_FALSE(res);
    EXPECT_TRUE(IsTransportKind(res.error(), TransportError::Kind::kConnect)) << res.error().Message();
  }
  {
    // Addresses handed over by a server must not reach local files.
    auto res = t->Do(Context::Background(), Request{.url = "file:///etc/passwd"});
    ASSERT_FALSE(res);
  }
  {
    // A value with a line break cannot add header fields of its own; nothing is sent.
    ScriptedServer server;
    Request req{.url = server.URL() + "/x"};
    req.headers.Set("Authorization", "Bearer t\r\nX-Admin: yes");
    auto res = t->Do(Context::Background(), req);
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().Message().find("Bearer"), std::string::npos) << res.error().Message();
    EXPECT_TRUE(server.Requests().empty());
  }
  {
    // Credentials in a URL never show in the message.
    auto res = t->Do(Context::Background(), Request{.url = "file://user:hunter2@localhost/x"});
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().Message().find("hunter2"), std::string::npos) << res.error().Message();
  }
}

TEST(Transport, OneTransportServesSeveralThreadsAtOnce) {
  // The hosting transfer sends from four workers through one client.
  ScriptedServer server;
  server.SetFallback([](const testing::RecordedRequest& r) {
    return ScriptedResponse{.status = 200, .body = r.path + ":" + r.body, .content_type = "text/plain"};
  });
  auto t = NewTransport();
  std::vector<std::thread> workers;
  std::atomic<int> good{0};
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&, w] {
      for (int i = 0; i < 25; ++i) {
        Request req{.method = "PUT", .url = server.URL() + "/w" + std::to_string(w)};
        req.SetBody(std::to_string(i));
        auto res = t->Do(Context::Background(), req);
        if (res && *res->ReadBody() == "/w" + std::to_string(w) + ":" + std::to_string(i)) ++good;
      }
    });
  }
  for (auto& w : workers) w.join();
  EXPECT_EQ(good.load(), 100);
}

TEST(Transport, LoopbackIsReachedDirectlyDespiteProxySettings) {
  ScriptedServer server;
  ScriptedServer proxy;  // would answer 599 to anything routed through it
  server.Enqueue({.status = 200, .body = "direct"});
  const char* vars[] = {"http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY"};
  std::vector<std::optional<std::string>> saved;
  for (const char* v : vars) {
    const char* old = std::getenv(v);
    saved.push_back(old ? std::optional<std::string>(old) : std::nullopt);
  }
  setenv("http_proxy", proxy.URL().c_str(), 1);
  setenv("HTTP_PROXY", proxy.URL().c_str(), 1);
  setenv("no_proxy", "example.internal", 1);
  unsetenv("NO_PROXY");
  auto res = NewTransport()->Do(Context::Background(), Request{.url = server.URL() + "/x"});
  for (std::size_t i = 0; i < std::size(vars); ++i) {
    if (saved[i]) {
      setenv(vars[i], saved[i]->c_str(), 1);
    } else {
      unsetenv(vars[i]);
    }
  }
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(*res->ReadBody(), "direct");
  EXPECT_TRUE(proxy.Requests().empty());
}

TEST(AssetClient, GetsThePublicAddress) {
  ScriptedServer server;
  server.Expect("GET", "/files/index.html",
                {.status = 200, .body = "<h1>hi</h1>", .content_type = "text/html"});
  auto res = NewAssetClient()->Get(Context::Background(), server.URL() + "/files/index.html");
  ASSERT_TRUE(res);
  EXPECT_EQ(*res->ReadBody(), "<h1>hi</h1>");
  EXPECT_FALSE(server.Requests()[0].HasHeader("Authorization"));
}

}  // namespace
}  // namespace tessary::http
