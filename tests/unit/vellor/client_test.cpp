/*
 * Drives the Vellor client against a scripted local HTTP server. Each call first goes out without
 * credentials; a 401 carrying a Digest challenge makes the client retry with an Authorization
 * header computed from the public and private keys, while any other first answer is used as it is.
 * The tests cover decoding of the resource lists, the exact digest header, escaping of project IDs
 * into the path, how each failed exchange maps to an error and its feedback, timeouts, the status
 * check, and how AllGroups walks pages.
 */
#include "vellor/client.h"

#include <gtest/gtest.h>

#include <regex>

#include "base/build_info.h"
#include "base/feedback.h"
#include "support/scripted_server.h"
#include "vellor/digest.h"

namespace tessary::vellor {
namespace {

using testing::RecordedRequest;
using testing::ScriptedResponse;
using testing::ScriptedServer;

// Asks for qop auth with SHA-256, so answers carry nc, a cnonce and a 64-hex-digit response.
constexpr const char* kChallenge = R"(Digest realm="vellor", nonce="abc123", qop="auth", algorithm=SHA-256)";

// Each call builds a fresh 401 with the given challenge in WWW-Authenticate and a JSON error body.
ScriptedResponse Unauthorized(std::string challenge) {
  return {.status = 401,
          .body = R"({"detail":"Current user is not authorized.","error":401,"errorCode":"NOT_AUTHORIZED"})",
          .headers = {{"WWW-Authenticate", std::move(challenge)}}};
}

// Answers like the platform: a challenge to an unauthenticated request, `answer` otherwise.
testing::Handler Challenging(ScriptedResponse answer, std::string challenge = kChallenge) {
  // The handler checks only that an Authorization header is present, not that it is valid, so
  // every call costs one unauthenticated and one authenticated request; the digest itself is
  // checked afterwards by comparing headers.
  return [answer, challenge](const RecordedRequest& r) {
    return r.HasHeader("Authorization") ? answer : Unauthorized(challenge);
  };
}

// The Authorization value the client should have sent for `req`, recomputed with its cnonce.
std::string ExpectedAuthorization(const RecordedRequest& req, std::string_view challenge) {
  std::string sent = req.Header("Authorization");
  std::smatch m;
  std::string cnonce;
  // The cnonce is random, so it is read back from the sent header and handed to AuthorizationFor
  // through the generator callback; the rest of the digest is then recomputed from the request's
  // method and target.
  if (std::regex_search(sent, m, std::regex(R"re(cnonce="([^"]*)")re"))) cnonce = m[1];
  auto c = ParseChallenge(challenge);
  auto want = AuthorizationFor(*c, "pub-key", "priv-key", req.method, req.target,
                               [cnonce]() -> Result<std::string> { return cnonce; });
  // On failure the error text is returned, so the comparison fails with a readable message.
  return want ? *want : want.error().Message();
}

class VellorClientTest : public ::testing::Test {
 protected:
  std::unique_ptr<Client> MakeClient(std::chrono::milliseconds timeout = kRequestTimeout) {
    // profile_name reaches the login suggestion checked in the failure details test.
    return NewClient({.base_url = server.URL(),
                      .public_key = "pub-key",
                      .private_key = "priv-key",
                      .profile_name = "work",
                      .timeout = timeout});
  }
  ScriptedServer server;
};

TEST_F(VellorClientTest, ResourceListsAreDecodedAfterDigestAuthentication) {
  server.Handle(
      "GET", "/api/vellor/v1.0/groups/p1/clusters",
      Challenging({.body = R"({"results":[{"id":"c1","name":"Cluster0","stateName":"IDLE","paused":true,
                  "providerSettings":{"regionName":"US_EAST_1","providerName":"AWS"},"extra":1},{"name":"bare"}],
                  "totalCount":2})"}));
  server.Handle("GET", "/api/vellor/v2/groups/p1/flexClusters",
                Challenging({.body = R"({"results":[{"id":"f1","name":"Flex0","stateName":"CREATING"}]})"}));
  server.Handle("GET", "/api/vellor/v1.0/groups/p1/serverless",
                Challenging({.body = R"({"results":[{"id":"s1","name":"Srv","stateName":"IDLE",
                  "providerSettings":{"regionName":"EU_WEST_1"}}]})"}));
  // Data lakes come back as a bare JSON array rather than an object with results.
  server.Handle("GET", "/api/vellor/v1.0/groups/p1/dataLakes",
                Challenging({.body = R"([{"name":"lake","state":"ACTIVE"},{"name":"lake2"}])"}));
  auto client = MakeClient();

  auto clusters = client->Clusters("p1");
  ASSERT_TRUE(clusters) << clusters.error().Message();
  ASSERT_EQ(clusters->size(), 2u);
  EXPECT_EQ((*clusters)[0].ID, "c1");
  EXPECT_EQ((*clusters)[0].Name, "Cluster0");
  EXPECT_EQ((*clusters)[0].State, "IDLE");
  EXPECT_TRUE((*clusters)[0].Paused);
  EXPECT_EQ((*clusters)[0].ProviderSettings.RegionName, "US_EAST_1");
  // The second cluster has only a name, so the rest take defaults such as Paused false; unknown
  // fields like "extra" are ignored.
  EXPECT_EQ((*clusters)[1].Name, "bare");
  EXPECT_FALSE((*clusters)[1].Paused);

  auto flex = client->FlexClusters("p1");
  ASSERT_TRUE(flex) << flex.error().Message();
  ASSERT_EQ(flex->size(), 1u);
  EXPECT_EQ((*flex)[0].State, "CREATING");

  auto serverless = client->ServerlessInstances("p1");
  ASSERT_TRUE(serverless) << serverless.error().Message();
  ASSERT_EQ(serverless->size(), 1u);
  EXPECT_EQ((*serverless)[0].ProviderSettings.RegionName, "EU_WEST_1");

  auto lakes = client->Datalakes("p1");
  ASSERT_TRUE(lakes) << lakes.error().Message();
  ASSERT_EQ(lakes->size(), 2u);
  EXPECT_EQ((*lakes)[0].State, "ACTIVE");
  EXPECT_EQ((*lakes)[1].Name, "lake2");

  // Each call costs a challenge and an authenticated request.
  auto reqs = server.Requests();
  // Four calls at two requests each: even indexes are the unauthenticated first tries, odd ones
  // carry the digest.
  ASSERT_EQ(reqs.size(), 8u);
  for (std::size_t i = 0; i < reqs.size(); ++i) {
    EXPECT_EQ(reqs[i].Header("User-Agent"), "Ostrel-Dosk-CLI");
    if (i % 2 == 0) {
      EXPECT_FALSE(reqs[i].HasHeader("Authorization"));
      continue;
    }
    std::string auth = reqs[i].Header("Authorization");
    // qop and nc are unquoted while algorithm is quoted, nc is 00000001 on every authenticated
    // request, and the cnonce has 16 hex digits.
    EXPECT_TRUE(
        std::regex_match(auth, std::regex(R"re(Digest username="pub-key", realm="vellor", nonce="abc123", )re"
                                          R"re(uri="[^"]+", response="[0-9a-f]{64}", algorithm="SHA-256", )re"
                                          R"re(qop=auth, nc=00000001, cnonce="[0-9a-f]{16}")re")))
        << auth;
    EXPECT_EQ(auth, ExpectedAuthorization(reqs[i], kChallenge));
    // The private key enters only the hash; its text never appears in the header.
    EXPECT_EQ(auth.find("priv-key"), std::string::npos);
  }
  // reqs[3] is the authenticated flex clusters request on the v2 path, and it asks for the dated
  // media type while the v1.0 clusters request at reqs[1] does not.
  EXPECT_EQ(reqs[3].Header("Accept"), "application/vnd.vellor.2024-11-13+json");
  EXPECT_NE(reqs[1].Header("Accept"), "application/vnd.vellor.2024-11-13+json");
}

TEST_F(VellorClientTest, ChallengeWithoutQopIsAnsweredWithoutQopNcOrCnonce) {
  const std::string challenge = R"(Digest realm="vellor", nonce="n0", opaque="op")";
  server.Handle("GET", "/api/vellor/v1.0/groups/p1/clusters",
                Challenging({.body = R"({"results":[]})"}, challenge));
  auto clusters = MakeClient()->Clusters("p1");
  ASSERT_TRUE(clusters) << clusters.error().Message();
  EXPECT_TRUE(clusters->empty());
  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  std::string auth = reqs[1].Header("Authorization");
  // Without qop the answer drops qop, nc and cnonce; without an algorithm it uses MD5, giving 32
  // hex digits, and the opaque value is echoed back.
  EXPECT_TRUE(
      std::regex_match(auth, std::regex(R"re(Digest username="pub-key", realm="vellor", nonce="n0", )re"
                                        R"re(uri="/api/vellor/v1.0/groups/p1/clusters", )re"
                                        R"re(response="[0-9a-f]{32}", algorithm="MD5", opaque="op")re")))
      << auth;
  EXPECT_EQ(auth, ExpectedAuthorization(reqs[1], challenge));
}

TEST_F(VellorClientTest, FirstAnswerOtherThan401PassesWithoutAuthentication) {
  server.Expect("GET", "/api/vellor/v1.0/groups/p1/clusters", {.body = R"({"results":[{"id":"c"}]})"});
  auto clusters = MakeClient()->Clusters("p1");
  ASSERT_TRUE(clusters) << clusters.error().Message();
  EXPECT_EQ(clusters->size(), 1u);
  auto reqs = server.Requests();
  // A 200 on the first try is decoded directly, with no second request.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_FALSE(reqs[0].HasHeader("Authorization"));
}

TEST_F(VellorClientTest, ProjectIDsCannotLeaveTheirPathSegment) {
  server.SetFallback([](const RecordedRequest&) { return ScriptedResponse{.body = R"({"results":[]})"}; });
  auto client = MakeClient();
  ASSERT_TRUE(client->Clusters("../../public/v1.0?x=1#y"));
  ASSERT_TRUE(client->Clusters("5f1a2b3c4d5e6f7a8b9c0d1e"));
  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  // The ID is percent-encoded as a single segment, slash as %2F, ? as %3F, = as %3D and # as %23,
  // while dots stay, so ".." cannot climb out of groups/.
  EXPECT_EQ(reqs[0].target, "/api/vellor/v1.0/groups/..%2F..%2Fpublic%2Fv1.0%3Fx%3D1%23y/clusters");
  EXPECT_EQ(reqs[1].target, "/api/vellor/v1.0/groups/5f1a2b3c4d5e6f7a8b9c0d1e/clusters");
}

TEST_F(VellorClientTest, FailuresOfTheExchange) {
  struct Case {
    const char* name;
    std::vector<ScriptedResponse> answers;
    std::string want;
  } cases[] = {
      {"wrong keys: the authenticated request is refused too",
       {Unauthorized(kChallenge), Unauthorized(kChallenge)},
       "invalid session"},
      {"access list refusal",
       {{.status = 403, .body = R"({"error":403})"}},
       "(403 Forbidden) Please check your Vellor API access list entries to ensure that requests from this "
       "IP "
       "address are allowed"},
      {"error page from the platform",
       {{.status = 500, .body = "<html><body>Internal error</body></html>", .content_type = "text/html"}},
       "failed to get clusters: unexpected status code 500"},
      {"success status other than 200",
       {{.status = 202, .body = "{}"}},
       "failed to get clusters: unexpected status code 202"},
      {"unknown challenge parameter",
       {Unauthorized(R"(Digest realm="r", nonce="n", charset=UTF-8)")},
       "an unexpected server error has occurred"},
      {"session variant of MD5",
       {Unauthorized(R"(Digest realm="r", nonce="n", algorithm=MD5-sess)")},
       "an unexpected server error has occurred"},
      {"other scheme", {Unauthorized(R"(Basic realm="r")")}, "an unexpected server error has occurred"},
      {"401 without a challenge", {{.status = 401, .body = "{}"}}, "invalid session"},
      {"body that is not JSON", {{.status = 200, .body = "<html>", .content_type = "text/html"}}, ""},
  };
  auto client = MakeClient();
  for (const auto& c : cases) {
    // Wrong keys show up as a second 401, and a 401 without a challenge maps to invalid session as
    // well; an unknown challenge parameter, MD5-sess and a non-Digest scheme all end as the
    // generic server error.
    for (const auto& a : c.answers) server.Expect("GET", "/api/vellor/v1.0/groups/p1/clusters", a);
    auto got = client->Clusters("p1");
    ASSERT_FALSE(got) << c.name;
    // An empty want, as for the non-JSON body, only requires the call to fail; its message is not
    // fixed.
    if (!c.want.empty()) {
      EXPECT_EQ(got.error().Message(), c.want) << c.name;
    }
    // A Pending count of zero shows every answer queued for the case was consumed.
    EXPECT_EQ(server.Pending(), 0u) << c.name;
  }
  // The scripted server itself recorded no failures across all cases.
  EXPECT_TRUE(server.Failures().empty());
}

TEST_F(VellorClientTest, FailureDetailsCallersRelyOn) {
  auto client = MakeClient();

  // Two 401s mean the keys were refused: the error is InvalidSession and its suggestion names the
  // client's profile.
  server.Enqueue(Unauthorized(kChallenge));
  server.Enqueue(Unauthorized(kChallenge));
  auto invalid = client->Clusters("p1");
  ASSERT_FALSE(invalid);
  EXPECT_TRUE(invalid.error().Is<feedback::InvalidSession>());
  EXPECT_EQ(feedback::Suggestions(invalid.error()), std::vector<std::string>{"tessary login --profile work"});

  // A 403 is Forbidden, with a reference link built from the default Vellor URL and a <groupID>
  // placeholder.
  server.Enqueue({.status = 403});
  auto forbidden = client->Datalakes("p1");
  ASSERT_FALSE(forbidden);
  EXPECT_TRUE(forbidden.error().Is<Forbidden>());
  EXPECT_EQ(feedback::ReferenceLinks(forbidden.error()),
            std::vector<std::string>{std::string(build::DefaultVellorURL) + "/v2/<groupID>/access/apiKeys"});

  server.Enqueue({.status = 418});
  auto odd = client->ServerlessInstances("p1");
  ASSERT_FALSE(odd);
  // Other statuses carry the action text and the actual code for callers to inspect.
  const auto* status = odd.error().As<feedback::UnexpectedStatusCode>();
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->action, "get serverless instances");
  EXPECT_EQ(status->actual, 418);

  // qop auth-int is rejected as a DigestError of kind kAlgNotImplemented behind the generic
  // message.
  server.Enqueue(Unauthorized(R"(Digest realm="r", nonce="n", qop="auth-int")"));
  auto digest = client->FlexClusters("p1");
  ASSERT_FALSE(digest);
  EXPECT_EQ(digest.error().Message(), "an unexpected server error has occurred");
  ASSERT_TRUE(digest.error().Is<DigestError>());
  EXPECT_EQ(digest.error().As<DigestError>()->kind, DigestError::Kind::kAlgNotImplemented);
}

TEST_F(VellorClientTest, TimeOutAndUnreachablePlatform) {
  server.Enqueue({.status = 200, .body = "{}", .delay = std::chrono::milliseconds(10000)});
  // The answer is held for ten seconds against a 300 ms client timeout, and the message names the
  // timeout in milliseconds.
  auto slow = MakeClient(std::chrono::milliseconds(300))->Clusters("p1");
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().Message(), "an unexpected server error has occurred: request timed out after 300ms");

  auto client = NewClient(
      {.base_url = testing::kNothingListensURL, .public_key = "pub-key", .private_key = "priv-key"});
  // Nothing listens at this URL, so the connection fails; that surfaces as the generic message and
  // makes Status fail too.
  auto refused = client->Clusters("p1");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "an unexpected server error has occurred");
  EXPECT_FALSE(client->Status());
}

TEST_F(VellorClientTest, StatusIsSuccessOnlyOn200) {
  // Status queries /api/public/v1.0 and goes through the same digest exchange.
  server.Handle("GET", "/api/public/v1.0", Challenging({.body = R"({"appName":"vellor"})"}));
  auto client = MakeClient();
  EXPECT_TRUE(client->Status());

  for (int status : {204, 404, 500}) {
    // Each status gets its own server with one unchallenged answer; any status but 200, even 204,
    // is ServerUnavailable.
    ScriptedServer other;
    other.Enqueue({.status = status});
    auto c = NewClient({.base_url = other.URL(), .public_key = "a", .private_key = "b"});
    auto got = c->Status();
    ASSERT_FALSE(got) << status;
    EXPECT_EQ(got.error().Message(), "Vellor server is not available");
    EXPECT_TRUE(got.error().Is<ServerUnavailable>());
  }
}

TEST_F(VellorClientTest, AllGroupsFollowsNextLinks) {
  // Builds one page: each character of ids becomes a group g<c> named "Project <c>", and links get
  // absolute hrefs on the scripted server.
  auto page = [this](const char* ids, std::vector<std::pair<std::string, std::string>> links) {
    std::string body = R"({"results":[)";
    bool first = true;
    for (const char* p = ids; *p != '\0'; ++p) {
      if (!first) body += ",";
      first = false;
      body += Sprintf(R"({"id":"g%c","name":"Project %c"})", *p, *p);
    }
    body += R"(],"links":[)";
    first = true;
    for (const auto& [rel, path] : links) {
      if (!first) body += ",";
      first = false;
      body += Sprintf(R"({"rel":"%s","href":"%s"})", rel, server.URL() + path);
    }
    return ScriptedResponse{.body = body + "]}"};
  };
  // Pages hold g1 and g2, then g3, then g4 and g5; self and previous links are ignored, and page
  // three, having no next link, ends the walk.
  server.Handle("GET", "/api/public/v1.0/groups",
                Challenging(page("12", {{"self", "/api/public/v1.0/groups"}, {"next", "/page/2"}})));
  server.Handle(
      "GET", "/page/2",
      Challenging(
          page("3", {{"previous", "/api/public/v1.0/groups"}, {"next", "/page/3"}, {"next", "/page/9"}})));
  server.Handle("GET", "/page/3", Challenging(page("45", {{"self", "/page/3"}})));
  auto client = MakeClient();
  auto all = AllGroups(*client);
  ASSERT_TRUE(all) << all.error().Message();
  std::vector<std::string> ids;
  for (const auto& g : *all) ids.push_back(g.ID);
  EXPECT_EQ(ids, (std::vector<std::string>{"g1", "g2", "g3", "g4", "g5"}));
  EXPECT_EQ((*all)[4].Name, "Project 5");
  // Six requests are three pages each challenged once, so of page two's two next links only
  // /page/3 was fetched.
  EXPECT_EQ(server.Requests().size(), 6u);
}

TEST_F(VellorClientTest, AllGroupsStopsOnFailureAndOnLoops) {
  server.Handle(
      "GET", "/api/public/v1.0/groups",
      Challenging({.body = Sprintf(R"({"results":[{"id":"g1"}],"links":[{"rel":"next","href":"%s"}]})",
                                   server.URL() + "/page/2")}));
  server.Handle("GET", "/page/2", Challenging({.status = 500, .body = "oops", .content_type = "text/plain"}));
  auto client = MakeClient();
  // A failing page ends the walk with that page's error, and the groups already read are not
  // returned.
  auto failed = AllGroups(*client);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "failed to get groups: unexpected status code 500");

  // A page whose next link leads back to itself must not be walked forever.
  server.Handle(
      "GET", "/page/2",
      Challenging({.body = Sprintf(R"({"results":[{"id":"g2"}],"links":[{"rel":"next","href":"%s"}]})",
                                   server.URL() + "/page/2")}));
  // Handling the same path again replaces page two with one whose next link is itself, and the
  // walk stops with an error naming the repeated URL.
  auto looped = AllGroups(*client);
  ASSERT_FALSE(looped);
  EXPECT_EQ(looped.error().Message(), "groups pages link back to " + server.URL() + "/page/2");
}

}  // namespace
}  // namespace tessary::vellor
