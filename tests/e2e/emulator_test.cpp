// The service emulator on its own, spoken to over plain HTTP: the contract the clients rely on
// (login, refresh, InvalidSession, digest authentication, paging, apps), its persistence across
// restarts and its test hooks.
#include "support/emulator.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <vector>

#include "support/process.h"

namespace {

using json = nlohmann::json;
using tessary::testing::BodyOf;
using tessary::testing::Emulator;
using tessary::testing::EmulatorOptions;
using tessary::testing::StatusOf;

// The paging test lists these groups two to a page and expects kGroup3 alone on the second page,
// so adding, removing or reordering groups here changes what that case must check.
constexpr const char* kGroup1 = "5f0000000000000000000001";
constexpr const char* kGroup2 = "5f0000000000000000000002";
constexpr const char* kGroup3 = "5f0000000000000000000003";

// The key, password and group ids set here are repeated as literals in the tests below, so a
// change here needs matching changes there.
EmulatorOptions accounts() {
  EmulatorOptions o;
  o.users = {{"alice", "alice-password"}};
  o.api_keys = {{"pub-key", "0000aaaa-bbbb-cccc-dddd-eeeeffff0000"}};
  o.groups = {{kGroup1, "First"}, {kGroup2, "Second"}, {kGroup3, "Third"}};
  return o;
}

// Returns the client by value; each call gives a fresh client with a 5-second connect timeout and
// a 30-second read timeout, so a hung emulator fails a test instead of stalling it.
httplib::Client client(const Emulator& emu) {
  httplib::Client c("127.0.0.1", emu.Port());
  c.set_connection_timeout(5);
  c.set_read_timeout(30);
  return c;
}

httplib::Headers bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

// A transport failure gives a null json, and a body that is not JSON gives a discarded value
// rather than an exception from parse itself; callers then see empty or failing lookups.
json parse(const httplib::Result& r) {
  if (!r) return json();
  return json::parse(r->body, nullptr, false);
}

// Logs in with the local account and returns the session.
json login(httplib::Client& c) {
  // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
  // returning void; a failed login is recorded and the caller carries on with whatever parse
  // returns.
  auto r = c.Post("/api/admin/v3.0/auth/providers/local-userpass/login",
                  json{{"username", "alice"}, {"password", "alice-password"}}.dump(), "application/json");
  EXPECT_TRUE(r && r->status == 200);
  return parse(r);
}

// BaseURL must be exactly the loopback address and the chosen port, because later tests strip that
// prefix from absolute links to get a path.
TEST(Emulator, ListensOnLoopbackAtTheChosenFreePort) {
  Emulator emu(accounts());
  ASSERT_TRUE(emu.Running()) << emu.Error();
  EXPECT_GT(emu.Port(), 0);
  EXPECT_EQ(emu.BaseURL(), "http://127.0.0.1:" + std::to_string(emu.Port()));
}

// Walks one session through its life: a valid access token, its expiry, a refresh that must use
// the refresh token, and finally expiry of refresh tokens too.
TEST(Emulator, LoginRefreshAndExpiredSessions) {
  Emulator emu(accounts());
  ASSERT_TRUE(emu.Running()) << emu.Error();
  auto c = client(emu);

  json session = login(c);
  std::string access = session.value("access_token", "");
  std::string refresh = session.value("refresh_token", "");
  ASSERT_FALSE(access.empty());
  ASSERT_FALSE(refresh.empty());

  auto profile = c.Get("/api/admin/v3.0/auth/profile", bearer(access));
  ASSERT_TRUE(profile);
  ASSERT_EQ(profile->status, 200);
  EXPECT_EQ(parse(profile)["roles"].size(), 3u);

  // Without the flag only access tokens expire, which is why the refresh token below still works.
  ASSERT_TRUE(emu.ExpireTokens());
  auto expired = c.Get("/api/admin/v3.0/auth/profile", bearer(access));
  ASSERT_TRUE(expired);
  EXPECT_EQ(expired->status, 401);
  EXPECT_EQ(parse(expired)["error_code"], "InvalidSession");

  // The refresh token is the bearer of a refresh; the access token is not accepted for it.
  auto wrong = c.Post("/api/admin/v3.0/auth/session", bearer(access), "", "application/json");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 401);
  auto refreshed = c.Post("/api/admin/v3.0/auth/session", bearer(refresh), "", "application/json");
  ASSERT_TRUE(refreshed);
  ASSERT_EQ(refreshed->status, 201);
  std::string fresh = parse(refreshed).value("access_token", "");
  ASSERT_FALSE(fresh.empty());
  EXPECT_EQ(StatusOf(c.Get("/api/admin/v3.0/auth/profile", bearer(fresh))), 200);

  // The same refresh token that just succeeded is refused once refresh tokens are expired as well.
  ASSERT_TRUE(emu.ExpireTokens(/*refresh_tokens_too=*/true));
  EXPECT_EQ(StatusOf(c.Post("/api/admin/v3.0/auth/session", bearer(refresh), "", "application/json")), 401);
}

// Makes 122 logins for one account in total: the first, 120 more and the last, and expects the
// first refresh token to be gone and the last to work.
TEST(Emulator, AnAccountKeepsOnlyItsNewestRefreshTokens) {
  Emulator emu(accounts());
  ASSERT_TRUE(emu.Running()) << emu.Error();
  auto c = client(emu);
  std::string first = login(c).value("refresh_token", "");
  // The count only has to exceed however many refresh tokens the emulator keeps per account; the
  // results of these logins are discarded.
  for (int i = 0; i < 120; ++i) login(c);
  json last = login(c);
  EXPECT_EQ(StatusOf(c.Post("/api/admin/v3.0/auth/session", bearer(first), "", "application/json")), 401)
      << "the oldest refresh token was dropped";
  EXPECT_EQ(StatusOf(c.Post("/api/admin/v3.0/auth/session", bearer(last.value("refresh_token", "")), "",
                            "application/json")),
            201);
  // The bound is 200 × 1024 = 204800 bytes of serialised state after all 122 logins.
  EXPECT_LE(emu.State().dump().size(), 200u * 1024) << "the stored sessions stay bounded";
}

// Holds 64 connected but silent sockets open while a normal request is made; the request must
// still be answered within the 10-second read timeout.
TEST(Emulator, IdleConnectionsDoNotHoldUpOthers) {
  Emulator emu(accounts());
  ASSERT_TRUE(emu.Running()) << emu.Error();
  // Connections that never send a byte, as a stalled or hostile client would leave them.
  std::vector<int> idle;
  for (int i = 0; i < 64; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(emu.Port()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    idle.push_back(fd);
  }
  httplib::Client c("127.0.0.1", emu.Port());
  c.set_connection_timeout(5);
  c.set_read_timeout(10);
  // 401 is expected because the request carries no token; any answer at all shows that the idle
  // sockets did not block the server.
  EXPECT_EQ(StatusOf(c.Get("/api/admin/v3.0/auth/profile")), 401) << "answered while 64 sockets sit idle";
  for (int fd : idle) close(fd);
}

// With a one-second access token lifetime, a 1100 ms wait is just long enough for the token to
// lapse without calling ExpireTokens.
TEST(Emulator, ShortAccessTokenLifetime) {
  EmulatorOptions o = accounts();
  o.access_token_ttl_seconds = 1;
  Emulator emu(o);
  ASSERT_TRUE(emu.Running()) << emu.Error();
  auto c = client(emu);
  std::string access = login(c).value("access_token", "");
  // Waiting out the lifetime is the point of this case.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  auto r = c.Get("/api/admin/v3.0/auth/profile", bearer(access));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 401);
  EXPECT_EQ(parse(r)["error_code"], "InvalidSession");
}

TEST(Emulator, RejectsWrongCredentialsWithoutEchoingThem) {
  Emulator emu(accounts());
  ASSERT_TRUE(emu.Running()) << emu.Error();
  auto c = client(emu);
  struct Case {
    std::string provider;
    json body;
    std::string secret;
  };
  // The third case sends an empty password and checks that the real password, not the sent one, is
  // absent from the answer.
  const std::vector<Case> cases = {
      {"local-userpass", {{"username", "alice"}, {"password", "guess-one"}}, "guess-one"},
      {"local-userpass", {{"username", "nobody"}, {"password", "guess-two"}}, "guess-two"},
      {"local-userpass", {{"username", "alice"}, {"password", ""}}, "alice-password"},
      {"ostrel-cloud", {{"username", "pub-key"}, {"apiKey", "guess-three"}}, "guess-three"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.body.dump());
    auto r = c.Post(("/api/admin/v3.0/auth/providers/" + k.provider + "/login").c_str(), k.body.dump(),
                    "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401);
    // Each refusal must carry a non-empty error message while leaving the secret it was given out
    // of the body.
    EXPECT_FALSE(parse(r).value("error", "").empty());
    EXPECT_EQ(r->body.find(k.secret), std::string::npos);
  }
  // The correct API key gives 200, so the refusal of the wrong key above comes from the key and
  // not from a provider that refuses everything.
  auto cloud =
      c.Post("/api/admin/v3.0/auth/providers/ostrel-cloud/login",
             json{{"username", "pub-key"}, {"apiKey", "0000aaaa-bbbb-cccc-dddd-eeeeffff0000"}}.dump(),
             "application/json");
  ASSERT_TRUE(cloud);
  EXPECT_EQ(cloud->status, 200);
}

// The access token issued before the restart is still accepted after it, so sessions are stored
// along with the app.
TEST(Emulator, StateSurvivesRestartAndKeepsNoSecretsInTheClear) {
  Emulator emu(accounts());
  ASSERT_TRUE(emu.Running()) << emu.Error();
  std::string access;
  std::string app_id;
  {
    auto c = client(emu);
    access = login(c).value("access_token", "");
    auto created = c.Post((std::string("/api/admin/v3.0/groups/") + kGroup1 + "/apps").c_str(),
                          bearer(access), R"({"name":"keep-me"})", "application/json");
    ASSERT_TRUE(created);
    ASSERT_EQ(created->status, 201);
    app_id = parse(created).value("_id", "");
  }
  ASSERT_TRUE(emu.Restart()) << emu.Error();
  auto c = client(emu);
  auto listed = c.Get((std::string("/api/admin/v3.0/groups/") + kGroup1 + "/apps").c_str(), bearer(access));
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->status, 200);
  ASSERT_EQ(parse(listed).size(), 1u);
  EXPECT_EQ(parse(listed)[0]["_id"], app_id);

  // The database and its write-ahead log hold only hashes of tokens.
  for (const char* file : {"/state.db", "/state.db-wal"}) {
    auto state = tessary::testing::ReadFile(emu.DataDir() + file);
    ASSERT_TRUE(state) << file;
    EXPECT_EQ(state->find(access), std::string::npos) << file;
  }
  // Each file must carry exactly owner read and write permissions, 0600, with no bits for group or
  // others.
  for (const char* file : {"/state.db", "/state.db-wal", "/config.json"}) {
    struct stat st {};
    ASSERT_EQ(stat((emu.DataDir() + file).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
  }
}

TEST(Emulator, CloudGroupsNeedDigestAndArePaged) {
  // Each algorithm gets a fresh emulator with two groups per page, so the three configured groups
  // come back as two on the first page and one on the second.
  for (const std::string alg : {"MD5", "SHA-256"}) {
    SCOPED_TRACE(alg);
    EmulatorOptions o = accounts();
    o.digest_algorithm = alg;
    o.groups_page_size = 2;
    Emulator emu(o);
    ASSERT_TRUE(emu.Running()) << emu.Error();
    auto c = client(emu);

    // An unauthenticated request must get a Digest challenge that names the configured algorithm.
    auto challenge = c.Get("/api/public/v1.0/groups");
    ASSERT_TRUE(challenge);
    EXPECT_EQ(challenge->status, 401);
    std::string www = challenge->get_header_value("WWW-Authenticate");
    EXPECT_EQ(www.rfind("Digest ", 0), 0u) << www;
    EXPECT_NE(www.find("algorithm=" + alg), std::string::npos) << www;

    c.set_digest_auth("pub-key", "0000aaaa-bbbb-cccc-dddd-eeeeffff0000");
    auto page1 = c.Get("/api/public/v1.0/groups");
    ASSERT_TRUE(page1);
    ASSERT_EQ(page1->status, 200);
    json p1 = parse(page1);
    ASSERT_EQ(p1["results"].size(), 2u);
    std::string next;
    for (const auto& l : p1["links"]) {
      if (l["rel"] == "next") next = l["href"];
    }
    // The next link is absolute, such as the base URL followed by /api/public/v1.0/groups with a
    // query; httplib's Get wants only the path, so the base URL prefix is cut off.
    const std::string prefix = emu.BaseURL();
    ASSERT_EQ(next.rfind(prefix, 0), 0u) << next;
    auto page2 = c.Get(next.substr(prefix.size()).c_str());
    ASSERT_TRUE(page2);
    ASSERT_EQ(page2->status, 200);
    json p2 = parse(page2);
    ASSERT_EQ(p2["results"].size(), 1u);
    EXPECT_EQ(p2["results"][0]["id"], kGroup3);
    // The last page must offer no next link, or a client following links would never stop.
    for (const auto& l : p2["links"]) EXPECT_NE(l["rel"], "next");

    // A separate client, so that the wrong key is not mixed with the digest state of the client
    // above.
    auto w = client(emu);
    w.set_digest_auth("pub-key", "wrong");
    auto denied = w.Get("/api/public/v1.0/groups");
    ASSERT_TRUE(denied);
    EXPECT_EQ(denied->status, 401);
  }
}

TEST(Emulator, TestHooksFailRequestsAndRecordWithoutSecrets) {
  Emulator emu(accounts());
  ASSERT_TRUE(emu.Running()) << emu.Error();
  auto c = client(emu);
  std::string access = login(c).value("access_token", "");

  // The hook fails only the next matching request: the first profile read gets the configured 500
  // and HTML body, the second gets a normal 200.
  ASSERT_TRUE(emu.FailNext("GET", "/api/admin/v3.0/auth/profile", 500, "<html>down</html>", "text/html"));
  auto failed = c.Get("/api/admin/v3.0/auth/profile", bearer(access));
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 500);
  EXPECT_EQ(failed->body, "<html>down</html>");
  EXPECT_EQ(StatusOf(c.Get("/api/admin/v3.0/auth/profile", bearer(access))), 200);

  json seen = emu.Requests();
  // Three entries: the login and both profile reads, in that order; the login body is withheld and
  // only the scheme of the bearer header is kept.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0]["body"], "<withheld>");
  EXPECT_EQ(seen[1]["auth"], "Bearer");
  EXPECT_EQ(seen.dump().find(access), std::string::npos);
  EXPECT_EQ(seen.dump().find("alice-password"), std::string::npos);
  ASSERT_TRUE(emu.ClearRequests());
  EXPECT_TRUE(emu.Requests().empty());
}

// Notices, the manifest and one cluster for kGroup1 come from the configuration; kGroup2 has
// nothing configured, and its data lakes come back as an empty array.
TEST(Emulator, ServesConfiguredNoticesManifestAndClusters) {
  EmulatorOptions o = accounts();
  o.config = {
      {"cli_info", {{"daily", {"once a day"}}, {"per_command", {"every time"}}}},
      {"manifest", {{"version", "9.9.9"}, {"info", {{"linux-amd64", {{"url", "http://127.0.0.1/x"}}}}}}},
      {"clusters", {{kGroup1, {{{"id", "c1"}, {"name", "Cluster0"}, {"stateName", "IDLE"}}}}}}};
  Emulator emu(o);
  ASSERT_TRUE(emu.Running()) << emu.Error();
  auto c = client(emu);
  json info = parse(c.Get("/api/admin/v3.0/cli/info?cli_version=2.1.4"));
  EXPECT_EQ(info["info"]["daily"][0], "once a day");
  EXPECT_EQ(info["info"]["per_command"][0], "every time");
  // ManifestURL must start with the base URL so the path can be cut from it and fetched through
  // the same client.
  ASSERT_EQ(emu.ManifestURL().rfind(emu.BaseURL(), 0), 0u);
  json manifest = parse(c.Get(emu.ManifestURL().substr(emu.BaseURL().size()).c_str()));
  EXPECT_EQ(manifest["version"], "9.9.9");
  c.set_digest_auth("pub-key", "0000aaaa-bbbb-cccc-dddd-eeeeffff0000");
  json clusters = parse(c.Get((std::string("/api/vellor/v1.0/groups/") + kGroup1 + "/clusters").c_str()));
  EXPECT_EQ(clusters["results"][0]["name"], "Cluster0");
  EXPECT_EQ(parse(c.Get((std::string("/api/vellor/v1.0/groups/") + kGroup2 + "/dataLakes").c_str())),
            json::array());
}

// With test hooks off, the control calls fail and the state endpoint answers 404 as an unknown
// path.
TEST(Emulator, ControlEndpointsNeedTheFlag) {
  EmulatorOptions o = accounts();
  o.test_hooks = false;
  Emulator emu(o);
  ASSERT_TRUE(emu.Running()) << emu.Error();
  EXPECT_FALSE(emu.ExpireTokens());
  EXPECT_EQ(StatusOf(client(emu).Get("/__emulator/state")), 404);
}

TEST(Emulator, AppsTemplatesServicesAndEvents) {
  Emulator emu(accounts());
  ASSERT_TRUE(emu.Running()) << emu.Error();
  auto c = client(emu);
  json session = login(c);
  std::string access = session["access_token"], refresh = session["refresh_token"];
  const std::string apps = std::string("/api/admin/v3.0/groups/") + kGroup2 + "/apps";

  auto created =
      c.Post(apps.c_str(), bearer(access), R"({"name":"todo","template_id":"web.todo"})", "application/json");
  ASSERT_TRUE(created);
  ASSERT_EQ(created->status, 201);
  json app = parse(created);
  EXPECT_TRUE(std::regex_match(app.value("client_app_id", ""), std::regex("todo-[a-z]{5}")));
  const std::string one = apps + "/" + app.value("_id", "");

  // A second app with the same name in the group is a conflict, 409; a name with a space is
  // refused as a bad request, 400.
  EXPECT_EQ(StatusOf(c.Post(apps.c_str(), bearer(access), R"({"name":"todo"})", "application/json")), 409);
  EXPECT_EQ(StatusOf(c.Post(apps.c_str(), bearer(access), R"({"name":"no spaces"})", "application/json")),
            400);
  EXPECT_EQ(parse(c.Get(apps.c_str(), bearer(access))).size(), 1u);
  // The app is of another product than vellor, so the filter leaves nothing; an unknown group id
  // gives 404.
  EXPECT_EQ(parse(c.Get((apps + "?product=vellor").c_str(), bearer(access))).size(), 0u);
  EXPECT_EQ(StatusOf(c.Get("/api/admin/v3.0/groups/5f00000000000000000000ff/apps", bearer(access))), 404);
  EXPECT_EQ(parse(c.Get(one.c_str(), bearer(access)))["name"], "todo");

  auto templates = parse(c.Get("/api/admin/v3.0/templates", bearer(access)));
  ASSERT_GE(templates.size(), 1u);
  EXPECT_EQ(parse(c.Get((one + "/templates").c_str(), bearer(access)))[0]["id"], "web.todo");
  auto zip = c.Get((one + "/templates/web.todo/client").c_str(), bearer(access));
  ASSERT_TRUE(zip);
  ASSERT_EQ(zip->status, 200);
  // PK is the signature at the start of a zip archive, so the body is taken as an archive without
  // unpacking it.
  EXPECT_EQ(zip->body.substr(0, 2), "PK");
  // The triggers template has no client code, which is answered with 204 and no body.
  EXPECT_EQ(StatusOf(c.Get((one + "/templates/triggers/client").c_str(), bearer(access))), 204);

  auto svc = c.Post(
      (one + "/services").c_str(), bearer(access),
      R"({"name":"ostrel-cluster","type":"ostrel","config":{"uri":"ostrel://db.example","clusterName":"Cluster0"}})",
      "application/json");
  ASSERT_TRUE(svc);
  ASSERT_EQ(svc->status, 201);
  std::string svc_id = parse(svc)["_id"];
  EXPECT_EQ(parse(c.Get((one + "/services").c_str(), bearer(access)))[0]["_id"], svc_id);
  auto ns = c.Post((one + "/services/" + svc_id + "/commands/list_namespaces").c_str(), bearer(access), "{}",
                   "application/json");
  ASSERT_TRUE(ns);
  EXPECT_EQ(ns->status, 200);
  json desc = parse(c.Get((one + "/description").c_str(), bearer(access)));
  // The service's clusterName becomes the app description's data source.
  EXPECT_EQ(desc["data_sources"][0]["data_source"], "Cluster0");

  // The event is sent with the refresh token as bearer, and exactly one event must be recorded in
  // the state.
  auto track = c.Post(
      (std::string("/api/private/v1.0/groups/") + kGroup2 + "/apps/" + app.value("_id", "") + "/track_event")
          .c_str(),
      bearer(refresh), R"({"public_api_key":"pub-key","event_type":"APP.DESCRIBE_APP","event_data":null})",
      "application/json");
  ASSERT_TRUE(track);
  EXPECT_EQ(track->status, 200);
  json state = emu.State();
  ASSERT_EQ(state["events"].size(), 1u);
  EXPECT_EQ(state["events"][0]["event_type"], "APP.DESCRIBE_APP");

  EXPECT_EQ(StatusOf(c.Delete(one.c_str(), bearer(access))), 204);
  EXPECT_EQ(StatusOf(c.Get(one.c_str(), bearer(access))), 404);
  // An app made from no template fits none.
  auto plain = parse(c.Post(apps.c_str(), bearer(access), R"({"name":"plain"})", "application/json"));
  EXPECT_EQ(StatusOf(c.Get((apps + "/" + plain.value("_id", "") + "/templates").c_str(), bearer(access))),
            400);
}

}  // namespace
