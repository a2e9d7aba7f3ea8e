// The request core of the admin client against a scripted loopback server: headers and tokens,
// error decoding, session refresh and replay, and the session and service operations.
#include "dosk/client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "base/feedback.h"
#include "signed_in_client.h"
#include "support/scripted_server.h"

namespace tessary::dosk {
namespace {

using tessary::testing::RecordedRequest;
using tessary::testing::ScriptedResponse;
using tessary::testing::ScriptedServer;

// A loopback port that nothing listens on: bound once to learn a free number, then closed.
int unusedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  // With the port left at zero the kernel picks a free loopback port, and getsockname reads back
  // which one it chose.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  // Closing releases the port, so a later connection finds nothing listening unless another
  // process has taken it meanwhile.
  close(fd);
  return ntohs(addr.sin_port);
}

// The body that signals a rejected access token. A 401 carrying this code is what makes the client
// try a session refresh.
constexpr const char* kInvalidSession = R"({"error_code":"InvalidSession","error":"invalid session"})";

// Has no members of its own. SignIn, SavedSession, prof_ and server_ come from ScriptedClientTest.
class ClientTest : public ScriptedClientTest {};

TEST_F(ClientTest, SendsOriginHeaderAndAccessTokenOnEveryRequest) {
  SignIn();
  server_.Expect("GET", "/api/admin/v3.0/auth/profile", {.body = R"({"roles":[]})"});
  server_.Expect("GET", "/api/admin/v3.0/cli/info",
                 {.body = R"({"info":{"daily":["d"],"per_command":["p"]}})"});

  ASSERT_TRUE(client_.AuthProfile(ctx_));
  // The space in the version must come out as '+', as checked below, because the query is
  // form-encoded.
  auto info = client_.GetInfo(ctx_, "2.1.4 beta");
  ASSERT_TRUE(info) << info.error().Message();
  EXPECT_EQ(info->Daily, std::vector<std::string>{"d"});
  EXPECT_EQ(info->PerCommand, std::vector<std::string>{"p"});

  auto reqs = server_.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  for (const RecordedRequest& r : reqs) EXPECT_EQ(r.Header("X-DOSK-Request-Origin"), "ostrel-dosk-cli");
  EXPECT_EQ(reqs[0].Header("Authorization"), "Bearer access-1");
  // The info endpoint is public: no token, and the version travels form-encoded.
  EXPECT_FALSE(reqs[1].HasHeader("Authorization"));
  EXPECT_EQ(reqs[1].query, "cli_version=2.1.4+beta");
}

// With no session stored, a call that needs a token fails locally with InvalidSession. A Client
// built with a null profile fails the same way. The server records no request in either case.
TEST_F(ClientTest, TokenBearingRequestWithoutSessionFailsBeforeSending) {
  auto got = client_.AuthProfile(ctx_);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is<feedback::InvalidSession>());
  EXPECT_EQ(got.error().Message(), "invalid session");

  Client no_profile(server_.URL(), nullptr);
  auto tracked = no_profile.TrackEvent(ctx_, "g", "a", "pk", "APP.DESCRIBE_APP", {});
  ASSERT_FALSE(tracked);
  EXPECT_TRUE(tracked.error().Is<feedback::InvalidSession>());
  EXPECT_TRUE(server_.Requests().empty());
}

// GetInfo and Status send no token, so they succeed even when the Client has no profile.
TEST_F(ClientTest, InfoAndStatusNeedNoSession) {
  Client no_profile(server_.URL(), nullptr);
  server_.Expect("GET", "/api/admin/v3.0/cli/info", {.body = R"({"info":{}})"});
  server_.Expect("GET", "/api/private/v1.0/version", {.body = "{}"});
  EXPECT_TRUE(no_profile.GetInfo(ctx_, "1.0.0"));
  EXPECT_TRUE(no_profile.Status(ctx_));
  EXPECT_TRUE(server_.Failures().empty());
}

TEST_F(ClientTest, DecodesErrorResponses) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string content_type;
    std::string want_message;
    std::string want_code;
  };
  // Worked cases: an empty body yields the status line. HTML or a JSON array is shown whole with
  // no code. An empty object gives an empty message. A well-formed error gives its text and code.
  // An error member that is a number keeps the code already read, but the message falls back to
  // the raw body.
  const std::vector<Case> cases = {
      {"empty body gives the status line", 500, "", "text/plain", "500 Internal Server Error", ""},
      {"an HTML page is shown whole", 500, "<html><body>Server error</body></html>", "text/html",
       "<html><body>Server error</body></html>", ""},
      {"an empty object has no text", 400, "{}", "application/json", "", ""},
      {"the service's error", 409, R"({"error_code":"DraftAlreadyExists","error":"a draft already exists"})",
       "application/json", "a draft already exists", "DraftAlreadyExists"},
      // The code read before the malformed member stays.
      {"malformed message keeps the code", 400, R"({"error_code":"Bad","error":5})", "application/json",
       R"({"error_code":"Bad","error":5})", "Bad"},
      {"a JSON array is not an error object", 404, "[1,2]", "application/json", "[1,2]", ""},
  };
  SignIn();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.Expect("GET", "/api/admin/v3.0/auth/profile",
                   {.status = c.status, .body = c.body, .content_type = c.content_type});
    auto got = client_.AuthProfile(ctx_);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), c.want_message);
    // Every failure here is a ServerError carrying the HTTP status, whatever the body held.
    const ServerError* se = got.error().As<ServerError>();
    ASSERT_NE(se, nullptr);
    EXPECT_EQ(se->Code, c.want_code);
    EXPECT_EQ(se->StatusCode, c.status);
  }
  EXPECT_TRUE(server_.Failures().empty());
}

TEST_F(ClientTest, ErrorCarriesAppDiffs) {
  SignIn();
  server_.Expect("GET", "/api/admin/v3.0/auth/profile",
                 {.status = 400, .body = R"({"error":"diff failed","app_diffs":["+ a","- b"]})"});
  auto got = client_.AuthProfile(ctx_);
  ASSERT_FALSE(got);
  const ServerError* se = got.error().As<ServerError>();
  ASSERT_NE(se, nullptr);
  EXPECT_EQ(se->AppDiffs, (std::vector<std::string>{"+ a", "- b"}));
}

TEST_F(ClientTest, UnexpectedSuccessStatus) {
  // Login expects exactly 200. A 202 fails as UnexpectedStatusCode, with the operation named in
  // the message.
  server_.Expect("POST", "/api/admin/v3.0/auth/providers/ostrel-cloud/login", {.status = 202, .body = "{}"});
  auto got = client_.Authenticate(ctx_, "ostrel-cloud", {.PublicAPIKey = "pub", .PrivateAPIKey = "priv"});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "failed to authenticate: unexpected status code 202");
  EXPECT_TRUE(got.error().Is<feedback::UnexpectedStatusCode>());
}

TEST_F(ClientTest, AuthenticateBodyDependsOnProvider) {
  struct Case {
    std::string provider;
    std::string want_body;
  };
  // For ostrel-cloud the public key is sent as the username and the private key as apiKey.
  // local-userpass sends the username and password. Any other provider, the empty one included,
  // sends a JSON null body.
  const std::vector<Case> cases = {
      {"ostrel-cloud", R"({"username":"pub","apiKey":"priv"})"},
      {"local-userpass", R"({"username":"alice","password":"pw"})"},
      {"", "null"},
      {"other", "null"},
  };
  profile::Credentials creds{
      .PublicAPIKey = "pub", .PrivateAPIKey = "priv", .Username = "alice", .Password = "pw"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.provider);
    // Enqueue answers the next request whatever its path, so the login target is checked
    // afterwards instead.
    server_.Enqueue({.body = R"({"access_token":"a","refresh_token":"r"})"});
    auto got = client_.Authenticate(ctx_, c.provider, creds);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->AccessToken, "a");
    EXPECT_EQ(got->RefreshToken, "r");
    RecordedRequest r = server_.Requests().back();
    EXPECT_EQ(r.body, c.want_body);
    EXPECT_EQ(r.Header("Content-Type"), "application/json");
    EXPECT_FALSE(r.HasHeader("Authorization"));
    EXPECT_EQ(r.target, "/api/admin/v3.0/auth/providers/" + c.provider + "/login");
  }
  // Login does not store the session; the login command does.
  EXPECT_EQ(prof_.Session().AccessToken, "");
}

// A 401 InvalidSession from the login endpoint is returned as is. No refresh is tried, so exactly
// one request reaches the server.
TEST_F(ClientTest, InvalidSessionOnLoginIsNotRefreshed) {
  server_.Expect("POST", "/api/admin/v3.0/auth/providers/local-userpass/login",
                 {.status = 401, .body = kInvalidSession});
  auto got = client_.Authenticate(ctx_, "local-userpass", {.Username = "u", .Password = "p"});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().As<ServerError>()->Code, "InvalidSession");
  EXPECT_EQ(server_.Requests().size(), 1u);
}

// The first POST gets a 401. The client then posts to auth/session with the refresh token as
// bearer and an empty body, and replays the original bytes with the new access token.
TEST_F(ClientTest, RefreshReplaysTheExactBodyWithTheNewToken) {
  SignIn("old-access", "the-refresh");
  server_.Expect("POST", "/api/admin/v3.0/groups/g1/apps", {.status = 401, .body = kInvalidSession});
  server_.Expect("POST", "/api/admin/v3.0/auth/session",
                 {.status = 201, .body = R"({"access_token":"new-access","refresh_token":"ignored"})"});
  server_.Expect("POST", "/api/admin/v3.0/groups/g1/apps",
                 {.status = 201, .body = R"({"_id":"id1","client_app_id":"my-app-abcde","name":"my-app"})"});

  Meta meta;
  meta.ProviderRegion = "aws-us-east-1";
  meta.DeploymentModel = DeploymentModel("LOCAL");
  auto app = client_.CreateApp(ctx_, "g1", "my-app", meta);
  ASSERT_TRUE(app) << app.error().Message();
  EXPECT_EQ(app->ClientAppID, "my-app-abcde");

  auto reqs = server_.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].body,
            R"({"name":"my-app","provider_region":"aws-us-east-1","deployment_model":"LOCAL"})");
  EXPECT_EQ(reqs[0].Header("Authorization"), "Bearer old-access");
  EXPECT_EQ(reqs[1].Header("Authorization"), "Bearer the-refresh");
  EXPECT_EQ(reqs[1].body, "");
  EXPECT_EQ(reqs[2].body, reqs[0].body);
  EXPECT_EQ(reqs[2].Header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[2].Header("Authorization"), "Bearer new-access");
  // The new access token is saved with the refresh token already stored.
  EXPECT_EQ(SavedSession(), (profile::Session{"new-access", "the-refresh"}));
}

TEST_F(ClientTest, RefreshReplaysAStreamedBodyByOpeningItAgain) {
  SignIn();
  server_.Expect("PUT", "/upload", {.status = 401, .body = kInvalidSession});
  server_.Expect("POST", "/api/admin/v3.0/auth/session",
                 {.status = 201, .body = R"({"access_token":"new"})"});
  server_.Expect("PUT", "/upload", {.status = 204});

  std::string payload(100000, 'x');
  // The repeating a-to-z pattern makes any dropped or shifted byte in either upload show up in the
  // comparison.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>('a' + i % 26);
  // Each opening gives the bytes afresh; the second attempt's differ, so the replay cannot have
  // come from a copy of the first.
  std::atomic<int> opened{0};
  RequestOptions opts;
  // OpenBody is called for each attempt. Once the server has recorded more than one request, the
  // first upload and the refresh, it changes the first byte so the replay is recognisable.
  opts.OpenBody = [&]() -> Result<std::unique_ptr<http::BodyReader>> {
    ++opened;
    std::string bytes = payload;
    if (server_.Requests().size() > 1) bytes[0] = 'Z';
    return http::BytesReader(std::move(bytes));
  };
  // BodyLength sets Content-Length explicitly, and the replay must send it again.
  opts.BodyLength = static_cast<std::int64_t>(payload.size());
  opts.ContentType = "application/octet-stream";
  auto resp = client_.Do(ctx_, "PUT", "/upload", std::move(opts));
  ASSERT_TRUE(resp) << resp.error().Message();
  EXPECT_EQ(resp->status, 204);
  auto reqs = server_.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].body, payload);
  EXPECT_EQ(reqs[2].body, "Z" + payload.substr(1));
  EXPECT_EQ(reqs[2].Header("Content-Length"), std::to_string(payload.size()));
  // At least one opening is needed per attempt, so a replay that reused the first reader would
  // leave this count at one.
  EXPECT_GE(opened.load(), 2);

  // A body that cannot be opened fails before anything is sent.
  RequestOptions broken;
  broken.OpenBody = []() -> Result<std::unique_ptr<http::BodyReader>> { return Fail(Error("open x: gone")); };
  auto failed = client_.Do(ctx_, "PUT", "/upload", std::move(broken));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "open x: gone");
  EXPECT_EQ(server_.Requests().size(), 3u);
}

// Each refresh failure ends in InvalidSession and clears both saved tokens: a 200 where 201 is
// required, a rejected refresh token, or an undecodable body. A Pending() of zero shows that both
// scripted answers were consumed.
TEST_F(ClientTest, FailedRefreshClearsTheSession) {
  struct Case {
    const char* name;
    ScriptedResponse refresh_answer;
  };
  const std::vector<Case> cases = {
      {"200 instead of 201", {.status = 200, .body = R"({"access_token":"new"})"}},
      {"refresh token rejected", {.status = 401, .body = kInvalidSession}},
      {"undecodable body", {.status = 201, .body = "not json"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SignIn();
    server_.Expect("GET", "/api/admin/v3.0/auth/profile", {.status = 401, .body = kInvalidSession});
    server_.Expect("POST", "/api/admin/v3.0/auth/session", c.refresh_answer);
    auto got = client_.AuthProfile(ctx_);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().Is<feedback::InvalidSession>());
    EXPECT_EQ(got.error().Message(), "invalid session");
    EXPECT_EQ(SavedSession(), (profile::Session{"", ""}));
    EXPECT_EQ(server_.Pending(), 0u);
  }
  // With the session cleared nothing more is sent.
  auto reqs_before = server_.Requests().size();
  EXPECT_FALSE(client_.AuthProfile(ctx_));
  EXPECT_EQ(server_.Requests().size(), reqs_before);
}

// After one successful refresh, a second 401 is returned as a ServerError and no further refresh
// is tried, so only three requests are made.
TEST_F(ClientTest, SecondInvalidSessionAfterRefreshIsReturned) {
  SignIn();
  server_.Expect("GET", "/api/admin/v3.0/auth/profile", {.status = 401, .body = kInvalidSession});
  server_.Expect("POST", "/api/admin/v3.0/auth/session",
                 {.status = 201, .body = R"({"access_token":"new"})"});
  server_.Expect("GET", "/api/admin/v3.0/auth/profile", {.status = 401, .body = kInvalidSession});
  auto got = client_.AuthProfile(ctx_);
  ASSERT_FALSE(got);
  ASSERT_NE(got.error().As<ServerError>(), nullptr);
  EXPECT_EQ(got.error().As<ServerError>()->Code, "InvalidSession");
  EXPECT_EQ(server_.Requests().size(), 3u);
  EXPECT_TRUE(server_.Failures().empty());
}

// Four threads all get a 401 with the old token. The refresh answer is delayed 200 ms, so each
// thread is waiting at once. They share that single refresh, and every replay carries "new".
TEST_F(ClientTest, ConcurrentRequestsShareOneRefresh) {
  SignIn("old", "refresh");
  std::atomic<int> refreshes = 0;
  // The handler answers by the token sent, so only requests made after the refresh succeed.
  server_.Handle("GET", "/api/admin/v3.0/auth/profile", [](const RecordedRequest& r) -> ScriptedResponse {
    if (r.Header("Authorization") == "Bearer new") return {.body = R"({"roles":[{"group_id":"g"}]})"};
    return {.status = 401, .body = kInvalidSession};
  });
  server_.Handle("POST", "/api/admin/v3.0/auth/session", [&](const RecordedRequest&) -> ScriptedResponse {
    ++refreshes;
    return {.status = 201, .body = R"({"access_token":"new"})", .delay = std::chrono::milliseconds(200)};
  });

  std::vector<std::thread> threads;
  std::atomic<int> ok = 0;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      auto got = client_.AuthProfile(ctx_);
      if (got && got->AllGroupIDs() == std::vector<std::string>{"g"}) ++ok;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, 4);
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(SavedSession(), (profile::Session{"new", "refresh"}));
}

// When the one shared refresh fails, every waiting thread gets InvalidSession without starting its
// own refresh, and the saved session is cleared.
TEST_F(ClientTest, ConcurrentRequestsAfterAFailedRefreshDoNotRetryIt) {
  SignIn("old", "stale-refresh");
  std::atomic<int> refreshes = 0;
  server_.Handle("GET", "/api/admin/v3.0/auth/profile", [](const RecordedRequest&) -> ScriptedResponse {
    return {.status = 401, .body = kInvalidSession};
  });
  server_.Handle("POST", "/api/admin/v3.0/auth/session", [&](const RecordedRequest&) -> ScriptedResponse {
    ++refreshes;
    return {.status = 401, .body = kInvalidSession, .delay = std::chrono::milliseconds(100)};
  });
  std::vector<std::thread> threads;
  std::atomic<int> invalid = 0;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      auto got = client_.AuthProfile(ctx_);
      if (!got && got.error().Is<feedback::InvalidSession>()) ++invalid;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(invalid, 4);
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(SavedSession(), (profile::Session{"", ""}));
}

// Status succeeds only on a 200. A 204, a 500 with an HTML page and a refused connection all
// become ServerUnavailable with one fixed message.
TEST_F(ClientTest, StatusCollapsesEveryFailure) {
  struct Case {
    const char* name;
    ScriptedResponse answer;
    bool want_ok;
  };
  const std::vector<Case> cases = {
      {"200", {.status = 200, .body = "{}"}, true},
      {"204", {.status = 204}, false},
      {"500 with HTML", {.status = 500, .body = "<html></html>", .content_type = "text/html"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.Expect("GET", "/api/private/v1.0/version", c.answer);
    auto got = client_.Status(ctx_);
    EXPECT_EQ(static_cast<bool>(got), c.want_ok);
    if (!got) {
      EXPECT_EQ(got.error().Message(), "Tessary server is not available");
      EXPECT_TRUE(got.error().Is<ServerUnavailable>());
    }
  }
  // Nothing listening at all.
  Client gone("http://127.0.0.1:" + std::to_string(unusedPort()), nullptr);
  auto got = gone.Status(ctx_);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "Tessary server is not available");
}

// TrackEvent authorises with the refresh token, not the access token. Keys go out as
// public_api_key, event_type, then event_data. Empty data is sent as null. Pairs become an ordered
// array of key/value objects whose values keep their JSON type, so 3 stays a number.
TEST_F(ClientTest, TrackEventSendsTheRefreshTokenAndOrderedBody) {
  SignIn("acc", "ref");
  server_.Expect("POST", "/api/private/v1.0/groups/g1/apps/a1/track_event", {.body = "{}"});
  server_.Expect("POST", "/api/private/v1.0/groups/g1/apps/a1/track_event", {.body = "{}"});
  ASSERT_TRUE(client_.TrackEvent(ctx_, "g1", "a1", "pub", "APP.DELETE_APP", {}));
  ASSERT_TRUE(client_.TrackEvent(ctx_, "g1", "a1", "pub", "PUSHPULL.PUSH_APP",
                                 {{"app_config_version", "20230101"}, {"n", 3}}));
  auto reqs = server_.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].Header("Authorization"), "Bearer ref");
  EXPECT_EQ(reqs[0].body, R"({"public_api_key":"pub","event_type":"APP.DELETE_APP","event_data":null})");
  EXPECT_EQ(
      reqs[1].body,
      R"({"public_api_key":"pub","event_type":"PUSHPULL.PUSH_APP","event_data":[{"key":"app_config_version","value":"20230101"},{"key":"n","value":3}]})");
}

// Each ID is percent-encoded as a single path segment. '/', '?', '=' and '#' are escaped while
// dots stay, so "../../auth/session?x=1#y" cannot reach another endpoint.
TEST_F(ClientTest, IDsCannotChangeTheEndpoint) {
  SignIn();
  server_.SetFallback([](const RecordedRequest&) -> ScriptedResponse { return {.status = 204}; });
  ASSERT_TRUE(client_.DeleteApp(ctx_, "g1", "../../auth/session?x=1#y"));
  auto reqs = server_.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/api/admin/v3.0/groups/g1/apps/..%2F..%2Fauth%2Fsession%3Fx%3D1%23y");
  // Hexadecimal IDs go through unchanged.
  ASSERT_TRUE(client_.DeleteApp(ctx_, "5f1a2b3c4d5e6f7a8b9c0d1e", "6a1b758b26bbe9e25a9066b8"));
  EXPECT_EQ(server_.Requests().back().target,
            "/api/admin/v3.0/groups/5f1a2b3c4d5e6f7a8b9c0d1e/apps/6a1b758b26bbe9e25a9066b8");
}

// AllGroupIDs drops empty IDs and repeats while keeping first-seen order: p1, "", p2, p1 gives p1,
// p2.
TEST(AuthProfileTest, AllGroupIDsAreDistinctNonEmptyInFirstSeenOrder) {
  AuthProfile p{{{"p1"}, {""}, {"p2"}, {"p1"}}};
  EXPECT_EQ(p.AllGroupIDs(), (std::vector<std::string>{"p1", "p2"}));
}

}  // namespace
}  // namespace tessary::dosk
