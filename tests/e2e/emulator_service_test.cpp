// The emulator as a service other clients can rely on, through the real binaries: the tool's
// plain app creation links its data source, usage events stay within an account's apps, bodies
// of the wrong JSON types are refused with 400, the emulator's --version, and one emulator per
// port.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/app_fixture.h"
#include "support/e2e.h"
#include "support/process.h"

namespace tessary::testing {
namespace {

using nlohmann::json;

// The key pair and project used by options(); the standalone tests log in with these through
// login().
constexpr char kPublicKey[] = "service-pub-key";
constexpr char kPrivateKey[] = "12345678-aaaa-bbbb-cccc-1234567890ab";
// The project id under which the cluster is configured and the tests' apps are created.
constexpr char kGroup[] = "5f00000000000000000000d1";

// One API key, the project named Shop, and one idle cluster Cluster0 in that project, for the
// tests that start their own Emulator.
EmulatorOptions options() {
  EmulatorOptions o{.api_keys = {{kPublicKey, kPrivateKey}}, .groups = {{kGroup, "Shop"}}};
  o.config = json{{"clusters", {{kGroup, json::array({json{{"name", "Cluster0"}, {"stateName", "IDLE"}}})}}}};
  return o;
}

// Signed in, with one idle cluster in the fixture's project.
class EmulatorServiceE2E : public SignedInE2E {
 protected:
  EmulatorServiceE2E() : SignedInE2E(withCluster()) {}

  // Sets only the cluster config, leaving the other emulator options at their defaults, so the
  // signed-in fixture's own setup decides the keys and projects.
  static EmulatorOptions withCluster() {
    EmulatorOptions o;
    o.config =
        json{{"clusters", {{kGroup, json::array({json{{"name", "Cluster0"}, {"stateName", "IDLE"}}})}}}};
    return o;
  }
};

TEST_F(EmulatorServiceE2E, PlainCreateLinksTheClusterAsDataSource) {
  // --cluster names the cluster to link, and -y accepts any confirmation, so no input is needed.
  auto created = cli.Run({"apps", "create", "--name", "plain", "--cluster", "Cluster0", "-y"});
  ASSERT_EQ(created.exit_code, 0) << created.out << created.err;

  auto described = cli.Run({"app", "describe", "--app", "plain", "-f", "json"});
  ASSERT_EQ(described.exit_code, 0) << described.out << described.err;
  json doc;
  // Lenient parsing skips lines that are not JSON; if several objects carry doc, the last one
  // wins.
  for (const json& j : JsonLines(described.out, /*lenient=*/true)) {
    if (j.is_object() && j.contains("doc")) doc = j["doc"];
  }
  ASSERT_TRUE(doc.contains("data_sources")) << described.out;
  ASSERT_EQ(doc["data_sources"].size(), 1u) << described.out;
  EXPECT_EQ(doc["data_sources"][0]["data_source"], "Cluster0") << described.out;

  // The services list is where schema generation finds the data source.
  std::string token = cli.AdminToken();
  // The app's id is found by name in the emulator's state, because the create output is not
  // parsed.
  json app, state = emu.State();
  for (const json& a : state["apps"]) {
    if (a.value("name", "") == "plain") app = a;
  }
  ASSERT_TRUE(app.is_object());
  // Queried through the admin API directly, so the check covers what the emulator serves and not
  // only what the CLI describes.
  auto services = cli.Admin().Get(
      ("/api/admin/v3.0/groups/" + std::string(kGroup) + "/apps/" + app.value("_id", "") + "/services")
          .c_str(),
      CliSandbox::Bearer(token));
  ASSERT_EQ(StatusOf(services), 200);
  json list = json::parse(BodyOf(services));
  ASSERT_EQ(list.size(), 1u) << list;
  // Exactly one service, of the same type the wrong-types test creates by hand.
  EXPECT_EQ(list[0]["type"], "ostrel-vellor");
}

// An admin session of the emulator's API straight, as another client of the service would use it.
struct Session {
  // The access token authorises admin calls; the refresh token is what the private track_event
  // endpoint is called with below.
  std::string access, refresh;
};

// Returns an empty session on any status other than 200, so callers assert on an empty token
// instead of failing inside json::parse.
Session login(const Emulator& emu, const std::string& pub, const std::string& priv) {
  httplib::Client c("127.0.0.1", emu.Port());
  auto r = c.Post("/api/admin/v3.0/auth/providers/ostrel-cloud/login",
                  json{{"username", pub}, {"apiKey", priv}}.dump(), "application/json");
  if (StatusOf(r) != 200) return {};
  json j = json::parse(r->body);
  return {j.value("access_token", ""), j.value("refresh_token", "")};
}

// Returns the new app's _id, or "" unless the emulator answered 201.
std::string createApp(const Emulator& emu, const std::string& token, const std::string& group,
                      const std::string& name) {
  httplib::Client c("127.0.0.1", emu.Port());
  auto r = c.Post(("/api/admin/v3.0/groups/" + group + "/apps").c_str(), CliSandbox::Bearer(token),
                  json{{"name", name}}.dump(), "application/json");
  return StatusOf(r) == 201 ? json::parse(r->body).value("_id", "") : "";
}

TEST(EmulatorService, UsageEventsAreRecordedOnlyOnTheAccountsOwnApps) {
  const std::string other_group = "5f00000000000000000000d2";
  EmulatorOptions o{.groups = {{kGroup, "Shop"}, {other_group, "Other"}}};
  // Each key is bound to exactly one project, so stranger can reach only other_group and owner
  // only kGroup.
  o.config["api_keys"] = json::array(
      {json{{"public_key", "owner"}, {"private_key", "owner-secret"}, {"groups", {kGroup}}},
       json{{"public_key", "stranger"}, {"private_key", "stranger-secret"}, {"groups", {other_group}}}});
  Emulator emu(o);
  ASSERT_TRUE(emu.Running()) << emu.Error();
  Session owner = login(emu, "owner", "owner-secret"), stranger = login(emu, "stranger", "stranger-secret");
  ASSERT_FALSE(owner.refresh.empty());
  ASSERT_FALSE(stranger.refresh.empty());
  std::string app_id = createApp(emu, owner.access, kGroup, "owned");
  ASSERT_FALSE(app_id.empty());

  httplib::Client c("127.0.0.1", emu.Port());
  // Posts one CREATE_APP event for the owner's app under the given project, authorised with the
  // session's refresh token.
  auto track = [&](const Session& who, const std::string& group) {
    return StatusOf(c.Post(("/api/private/v1.0/groups/" + group + "/apps/" + app_id + "/track_event").c_str(),
                           CliSandbox::Bearer(who.refresh), R"({"event_type":"CREATE_APP"})",
                           "application/json"));
  };
  // The stranger is refused with 404 even when naming the project that holds the app.
  EXPECT_EQ(track(stranger, kGroup), 404);
  // Nor under a project of its own that does not hold the app.
  EXPECT_EQ(track(stranger, other_group), 404);
  EXPECT_EQ(track(owner, kGroup), 200);
  // Only the owner's call is recorded: one event, under the app's own project.
  json events = emu.State()["events"];
  ASSERT_EQ(events.size(), 1u) << events;
  EXPECT_EQ(events[0]["group_id"], kGroup);
}

TEST(EmulatorService, BodiesOfTheWrongJSONTypesAre400AndChangeNothing) {
  Emulator emu(options());
  ASSERT_TRUE(emu.Running()) << emu.Error();
  Session s = login(emu, kPublicKey, kPrivateKey);
  std::string app_id = createApp(emu, s.access, kGroup, "typed");
  ASSERT_FALSE(app_id.empty());
  const std::string app = "/api/admin/v3.0/groups/" + std::string(kGroup) + "/apps/" + app_id;
  httplib::Client c("127.0.0.1", emu.Port());
  auto service = c.Post((app + "/services").c_str(), CliSandbox::Bearer(s.access),
                        R"({"name":"mongodb","type":"ostrel-vellor","config":{"clusterName":"Cluster0"}})",
                        "application/json");
  ASSERT_EQ(StatusOf(service), 201);
  const std::string service_id = json::parse(service->body).value("_id", "");
  // Taken after the service exists, so the final comparison covers only the malformed requests.
  json before = emu.State();

  struct Case {
    std::string path, body;
  };
  // Each body is valid JSON with one field of the wrong type: a string or array where a number is
  // expected, or a string where a bool is.
  for (const Case& k : std::vector<Case>{
           {app + "/services/" + service_id + "/commands/generate_schema", R"({"skip":"ten"})"},
           {app + "/services/" + service_id + "/commands/generate_schema", R"({"limit":[5]})"},
           {"/__emulator/rules", R"({"path":"/x","status":"500"})"},
           {"/__emulator/rules", R"({"path":"/x","times":"2"})"},
           {"/__emulator/expire_tokens", R"({"refresh_tokens":"yes"})"},
       }) {
    SCOPED_TRACE(k.path + " " + k.body);
    auto r = c.Post(k.path.c_str(), CliSandbox::Bearer(s.access), k.body, "application/json");
    // ASSERT, since a non-400 answer may carry a body that is not this error shape.
    ASSERT_EQ(StatusOf(r), 400);
    json error = json::parse(r->body, nullptr, false);
    EXPECT_EQ(error.value("error_code", ""), "BadRequest");
    EXPECT_FALSE(error.value("error", "").empty());
  }
  // The whole state must be unchanged, so no malformed request may leave a partial write.
  EXPECT_EQ(emu.State(), before);
  // The session still works: expire_tokens changed nothing.
  EXPECT_EQ(StatusOf(c.Get("/api/admin/v3.0/auth/profile", CliSandbox::Bearer(s.access))), 200);
}

TEST(EmulatorService, DebugRunsKeepTheNewestThousandLogEntries) {
  Emulator emu(options());
  ASSERT_TRUE(emu.Running()) << emu.Error();
  Session s = login(emu, kPublicKey, kPrivateKey);
  std::string app_id = createApp(emu, s.access, kGroup, "runs");
  ASSERT_FALSE(app_id.empty());
  httplib::Client c("127.0.0.1", emu.Port());
  // Keep-alive sends the ten runs over one connection.
  c.set_keep_alive(true);
  c.set_tcp_nodelay(true);
  const std::string path = "/api/admin/v3.0/groups/" + std::string(kGroup) + "/apps/" + app_id +
                           "/debug/execute_function_source?run_as_system=true";
  // The log is nearly full; the runs after it push the oldest entries out.
  json entries = json::array();
  // With one entry per run, 995 prefilled plus 10 runs make 1005, so the five oldest entries must
  // be dropped to stay at 1000.
  for (int i = 0; i < 995; ++i) entries.push_back(json{{"type", "FUNCTION"}, {"messages", {"earlier"}}});
  ASSERT_TRUE(emu.AppendLogs(app_id, entries));
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(StatusOf(c.Post(
                  path.c_str(), CliSandbox::Bearer(s.access),
                  json{{"source", "exports = () => 1"}, {"eval_source", "run " + std::to_string(i)}}.dump(),
                  "application/json")),
              200);
  }
  json logs = emu.State()["logs"][app_id];
  ASSERT_EQ(logs.size(), 1000u);
  // The newest run is last, so trimming removes from the front.
  EXPECT_NE(logs.back().dump().find("run 9"), std::string::npos) << logs.back();
}

TEST(EmulatorService, OneConnectionCarriesManyRequests) {
  Emulator emu(options());
  ASSERT_TRUE(emu.Running()) << emu.Error();
  // Forty requests sent at once on one connection: each is answered, with exact lengths, and the
  // connection stays open for all of them.
  std::string requests;
  for (int i = 0; i < 40; ++i)
    requests += "GET /api/private/v1.0/version HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  httplib::Client probe("127.0.0.1", emu.Port());
  int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(emu.Port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE and
  // killing the test.
  ASSERT_EQ(::send(sock, requests.data(), requests.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(requests.size()));
  // A two-second receive timeout makes recv return -1 if fewer than forty answers ever arrive,
  // which ends the loop.
  timeval tv{2, 0};
  ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  const std::string one = R"({"version":"emulator"})";
  std::string got;
  char buf[65536];
  ssize_t n;
  std::size_t answers = 0;
  // Answers are recounted over the whole buffer on each pass, because a body may be split across
  // two recv calls; the loop ends at forty or when recv times out or the peer closes.
  while ((answers = 0, true)) {
    for (std::size_t at = got.find(one); at != std::string::npos; at = got.find(one, at + 1)) ++answers;
    if (answers >= 40 || (n = ::recv(sock, buf, sizeof buf, 0)) <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  ::close(sock);
  EXPECT_EQ(answers, 40u);
  // No response may ask to close the connection, which would drop the remaining pipelined
  // requests.
  EXPECT_EQ(got.find("Connection: close"), std::string::npos);
}

TEST(EmulatorService, VersionAndOneEmulatorPerPort) {
  ProcessResult version = RunProcess(TESSARY_EMULATOR_BIN, {.args = {"--version"}});
  EXPECT_EQ(version.exit_code, 0);
  // The version line must start with the emulator's name and end in a newline.
  EXPECT_EQ(version.out.rfind("tessary-emulator ", 0), 0u) << version.out;
  EXPECT_EQ(version.out.back(), '\n');

  Emulator emu(options());
  ASSERT_TRUE(emu.Running()) << emu.Error();
  TempDir other;
  // A separate data directory leaves only the port in conflict; the ten-second timeout turns a
  // second server that binds and keeps running into timed_out instead of a hang.
  ProcessResult second = RunProcess(
      TESSARY_EMULATOR_BIN, {.args = {"--port", std::to_string(emu.Port()), "--data-dir", other.Join("data")},
                             .timeout = std::chrono::seconds(10)});
  EXPECT_FALSE(second.timed_out) << "a second emulator started on a port in use";
  // The second emulator must exit 1 and report the bind error on standard error.
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_TRUE(Contains(second.err, "address already in use")) << second.err;
  // The first one is still the only one answering.
  EXPECT_EQ(StatusOf(httplib::Client("127.0.0.1", emu.Port()).Get("/api/private/v1.0/version")), 200);
}

}  // namespace
}  // namespace tessary::testing
