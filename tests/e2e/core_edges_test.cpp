// The edges of the core through the real binary: the checks that run before every command (their
// time limits, the platform and the quoting of the update notice, the calendar day of a stored
// time), the certificate settings, tokens the service sends, times far from today in logs and
// users, extended ObjectIds, and a profile whose first save must keep it readable.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "base/build_info.h"
#include "support/app_fixture.h"
#include "support/e2e.h"

namespace tessary::testing {
namespace {

using nlohmann::json;

constexpr char kManifestPath[] = "/tessary-cli/versions/cloud-prod/MANIFEST";
constexpr char kInfoPath[] = "/api/admin/v3.0/cli/info";

// A loopback port that takes no new connection: its accept queue is full and never drained, so
// a connect waits until the client gives up, as with a host that does not answer.
class SilentPort {
 public:
  SilentPort() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(listener_, 0) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      return;
    }
    port_ = ntohs(addr.sin_port);
    for (int i = 0; i < 3; ++i) {
      int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      (void)::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      fillers_.push_back(c);
    }
  }
  ~SilentPort() {
    for (int c : fillers_) ::close(c);
    if (listener_ >= 0) ::close(listener_);
  }
  int Port() const { return port_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

// The calendar date `days_from_today` days from today in UTC, as YYYY-MM-DD.
std::string utcDate(int days_from_today) {
  std::time_t t = std::time(nullptr) + static_cast<std::time_t>(days_from_today) * 86400;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

// The manifest key of the platform this test is built for, worked out independently of the
// build's own constant.
std::string hostPlatform() {
  std::string os, cpu;
#if defined(__linux__)
  os = "linux";
#elif defined(__APPLE__)
  os = "darwin";
#endif
#if defined(__x86_64__)
  cpu = "amd64";
#elif defined(__aarch64__)
  cpu = "arm64";
#endif
  return os.empty() || cpu.empty() ? "" : os + "-" + cpu;
}

class CoreEdgesE2E : public SandboxE2E {
 protected:
  // A command that needs no login and runs both startup checks.
  ProcessResult whoami(ProcessOptions base = {}) { return cli.Run({"whoami"}, "", "", std::move(base)); }

  std::string profilePath() const { return cli.Home().Join(".config/tessary-cli/default.yaml"); }
};

// Signed in, with the app "shop".
class CoreEdgesAppE2E : public SignedInAppE2E {
 protected:
  int requestsTo(const std::string& path) {
    int n = 0;
    for (const auto& r : emu.Requests()) n += r.value("path", "") == path;
    return n;
  }
};

// A service that holds the notice request open cannot hold the command: the request has a time
// limit of its own, and its failure is silent.
TEST_F(CoreEdgesE2E, SilentServiceNoticeRequestDoesNotHoldTheCommand) {
  ASSERT_TRUE(emu.DelayNext("GET", kInfoPath, 40000));
  ProcessOptions limit;
  limit.timeout = std::chrono::seconds(25);
  auto r = whoami(limit);
  EXPECT_FALSE(r.timed_out) << "the command waited for the notice request";
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(Contains(r.out + r.err, "cli/info")) << r.out << r.err;
  EXPECT_FALSE(Contains(r.out + r.err, "timeout")) << r.out << r.err;
}

// A download site that does not answer is given up on at connect time, well before the overall
// limit of the check, and the check runs again on the next command.
TEST_F(CoreEdgesE2E, UnreachableManifestHostIsGivenUpQuicklyAndRetried) {
  SilentPort silent;
  ASSERT_NE(silent.Port(), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(silent.Port()) + kManifestPath;
  cli.SetEnv("TESSARY_CLI_MANIFEST_URL", url);
  cli.SetEnv("TESSARY_DEBUG", "api");
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    auto r = whoami();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::smatch m;
    const std::regex line("api: GET " + url + " ([a-z-]+) ([0-9]+)ms");
    ASSERT_TRUE(std::regex_search(r.err, m, line)) << r.err;
    EXPECT_NE(m[1].str(), "200");
    // The overall limit is 4 s; the connect limit ends the attempt long before it.
    EXPECT_LT(std::stoi(m[2].str()), 2500) << r.err;
    EXPECT_FALSE(Contains(r.out, "version")) << r.out;
  }
}

// The update notice names the download of the platform the binary was built for, and the
// suggested command quotes an address that a shell would otherwise split or expand.
TEST_F(CoreEdgesE2E, UpdateNoticeOffersThisPlatformWithTheAddressQuoted) {
  const std::string platform = hostPlatform();
  if (platform.empty()) GTEST_SKIP() << "no manifest key known for this test's platform";
  EXPECT_EQ(std::string(build::OSArch), platform);

  Emulator custom{
      EmulatorOptions{.config = {{"manifest",
                                  {{"version", "99.0.0"},
                                   {"info",
                                    {{platform, {{"url", "http://127.0.0.1:9/get?os=x&v=9 'new'"}}},
                                     {"plan9-mips", {{"url", "http://127.0.0.1:9/other"}}}}}}}}}};
  ASSERT_TRUE(custom.Running()) << custom.Error();
  CliSandbox sandbox{custom, TESSARY_BIN};
  auto r = sandbox.Run({"whoami"}, sandbox.Home().Path());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(Lines(r.out), ::testing::Contains("A new version (v99.0.0) of the Tessary CLI is available: "
                                                "http://127.0.0.1:9/get?os=x&v=9 'new'"))
      << r.out;
  EXPECT_THAT(Lines(r.out),
              ::testing::Contains("  curl -o ./tessary 'http://127.0.0.1:9/get?os=x&v=9 '\\''new'\\'''"))
      << r.out;
}

// "Same day" reads each time in its own zone: the stored time in the offset it was written with,
// now in the local zone (UTC here).
TEST_F(CoreEdgesE2E, StoredCheckTimeCountsInTheZoneItWasWrittenIn) {
  struct Case {
    const char* name;
    std::string stored;
    bool new_day;
  };
  const std::vector<Case> cases = {
      // Yesterday at 10:00 in UTC, but today where it was written.
      {"same date, earlier instant", utcDate(0) + "T00:00:00+14:00", false},
      // Today at 11:00 in UTC, but yesterday where it was written.
      {"same instant's date, other written date", utcDate(-1) + "T23:00:00-12:00", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Emulator e{EmulatorOptions{.config = {{"cli_info", {{"daily", {"Maintenance on Sunday"}}}},
                                          {"manifest", {{"version", std::string(build::Version)}}}}}};
    ASSERT_TRUE(e.Running()) << e.Error();
    CliSandbox sandbox{e, TESSARY_BIN};
    sandbox.SetEnv("TZ", "UTC");
    std::filesystem::create_directories(sandbox.Home().Join(".config/tessary-cli"));
    ASSERT_TRUE(WriteFile(
        sandbox.Home().Join(".config/tessary-cli/default.yaml"),
        "default:\n  last_version_check: " + c.stored + "\n  last_cli_info_check: " + c.stored + "\n"));
    auto r = sandbox.Run({"whoami"}, sandbox.Home().Path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    int fetched = 0;
    for (const auto& req : e.Requests()) fetched += req.value("path", "") == kManifestPath;
    EXPECT_EQ(fetched, c.new_day ? 1 : 0);
    EXPECT_EQ(Contains(r.out, "Maintenance on Sunday"), c.new_day) << r.out;
  }
}

// A certificate file is looked at, not parsed, before the command starts; a FIFO is refused
// before it is opened, so that it cannot block the run.
TEST_F(CoreEdgesE2E, CertificateFileThatIsNotARegularFileIsRefusedWithoutOpeningIt) {
  TempDir files;
  const std::string fifo = files.Join("ca.pem");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  cli.SetEnv("SSL_CERT_FILE", fifo);
  ProcessOptions limit;
  limit.timeout = std::chrono::seconds(20);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"whoami"}, {"--version"}}) {
    SCOPED_TRACE(args[0]);
    auto r = cli.Run(args, "", "", limit);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_THAT(LoggedLines(r.err), ::testing::Contains("SSL_CERT_FILE=\"" + fifo +
                                                        "\" cannot be used: it is not a regular file"))
        << r.err;
  }
}

// A bundle that only looks like one passes the start, costs nothing while the command talks
// plain HTTP, and is refused by name at the first TLS request.
TEST_F(CoreEdgesE2E, CertificatesAreParsedByTheFirstTLSRequest) {
  TempDir files;
  const std::string junk = files.Join("ca.pem");
  ASSERT_TRUE(WriteFile(junk, "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n"));
  cli.SetEnv("SSL_CERT_FILE", junk);
  auto plain = cli.Login(kPublicKey, kPrivateKey);
  EXPECT_EQ(plain.exit_code, 0) << plain.err;

  // The same command against an https:// admin API; the request fails before it connects.
  SilentPort silent;
  const std::string tls_url = "https://127.0.0.1:" + std::to_string(silent.Port());
  cli.SetEnv("TESSARY_CLI_MANIFEST_URL", tls_url + kManifestPath);
  ProcessOptions options = cli.Options({"apps", "list"});
  options.args = {"apps", "list", "--tessary-url", tls_url};
  auto tls = RunProcess(TESSARY_BIN, options);
  EXPECT_EQ(tls.exit_code, 1) << tls.out << tls.err;
  EXPECT_THAT(Lines(tls.err), ::testing::Contains("apps list failed: Get \"" + tls_url +
                                                  "/api/admin/v3.0/auth/profile\": SSL_CERT_FILE=\"" + junk +
                                                  "\" cannot be used: it holds no PEM certificate"))
      << tls.err;
}

// Tokens become header values and profile entries; a NUL byte would cut them short.
TEST_F(CoreEdgesE2E, TokenHoldingANulByteIsRefused) {
  ASSERT_TRUE(emu.FailNext("POST", "/api/admin/v3.0/auth/providers/ostrel-cloud/login", 200,
                           json{{"access_token", std::string("a\0b", 3)}, {"refresh_token", "r"}}.dump()));
  auto login = cli.Login(kPublicKey, kPrivateKey);
  EXPECT_EQ(login.exit_code, 1) << login.out << login.err;
  EXPECT_THAT(Lines(login.err),
              ::testing::Contains("login failed: the service sent an access token holding a NUL byte"))
      << login.err;
  EXPECT_FALSE(Contains(ReadFile(profilePath()).value_or(""), "access_token"))
      << ReadFile(profilePath()).value_or("");

  // A refreshed token is checked the same way: the session ends rather than storing it.
  ASSERT_EQ(cli.Login(kPublicKey, kPrivateKey).exit_code, 0);
  ASSERT_TRUE(emu.ExpireTokens());
  ASSERT_TRUE(emu.FailNext("POST", "/api/admin/v3.0/auth/session", 201,
                           json{{"access_token", std::string("x\0y", 3)}}.dump()));
  auto listed = cli.Run({"apps", "list"});
  EXPECT_EQ(listed.exit_code, 1) << listed.out << listed.err;
  const std::string stored = ReadFile(profilePath()).value_or("");
  EXPECT_FALSE(Contains(stored, "\\0")) << stored;
  EXPECT_FALSE(Contains(stored, std::string(1, '\0'))) << stored;
}

TEST_F(CoreEdgesAppE2E, PendingRegistrationWithExtendedObjectID) {
  const std::string& app = appID;
  ASSERT_TRUE(emu.SetPendingUsers(
      app, json::array(
               {json{{"_id", {{"$oid", "5F00000000000000000000A1"}}},
                     {"login_ids", json::array({json{{"id_type", "email"}, {"id", "new@example.com"}}})}},
                json{{"_id", "5f00000000000000000000a2"},
                     {"login_ids", json::array({json{{"id_type", "email"}, {"id", "ok@example.com"}}})}}})));
  auto listed = cli.Run({"users", "list", "-a", "shop", "--pending", "-f", "json"});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  auto records = JsonLines(listed.out);
  ASSERT_EQ(records.size(), 1u) << listed.out;
  ASSERT_EQ(records[0]["data"].size(), 2u) << listed.out;
  EXPECT_EQ(records[0]["data"][0]["Record ID"], "5f00000000000000000000a1");
  EXPECT_EQ(records[0]["data"][1]["Record ID"], "5f00000000000000000000a2");

  ASSERT_TRUE(emu.SetPendingUsers(app, json::array({json{{"_id", {{"$oid", "not hex"}}}}})));
  auto bad = cli.Run({"users", "list", "-a", "shop", "--pending"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_THAT(Lines(bad.err),
              ::testing::Contains(
                  "list failed: failed to decode user registration: member \"_id\" is not an ObjectId"))
      << bad.err;
}

// Times a nanosecond count cannot hold are refused when typed and when sent; two times that
// it can hold are shown with the time between them, however far apart.
TEST_F(CoreEdgesAppE2E, LogTimesFarFromToday) {
  const std::string& app = appID;
  // Each start as typed, and as the refusal shows it.
  for (auto [start, shown] : {std::pair{"1500-01-01", "1500-01-01T00:00:00.000+0000"},
                              std::pair{"2300-06-01T10:00:00.000+0200", "2300-06-01T10:00:00.000+0200"},
                              std::pair{"0001-01-01", "0001-01-01T00:00:00.000+0000"}}) {
    SCOPED_TRACE(start);
    emu.ClearRequests();
    auto r = cli.Run({"logs", "list", "-a", "shop", "--start", start});
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_THAT(Lines(r.err), ::testing::Contains("logs list failed: invalid --start " + std::string(shown) +
                                                  ": log times lie in the years 1678 to 2261"))
        << r.err;
    EXPECT_EQ(requestsTo(appPath("/logs")), 0);
  }
  auto end = cli.Run({"logs", "list", "-a", "shop", "--end", "9999-12-31"});
  EXPECT_EQ(end.exit_code, 1);
  EXPECT_THAT(Lines(end.err),
              ::testing::Contains(
                  "logs list failed: invalid --end 9999-12-31T00:00:00.000+0000: log times lie in the "
                  "years 1678 to 2261"))
      << end.err;

  ASSERT_TRUE(emu.AppendLogs(app, json::array({json{{"type", "FUNCTION"},
                                                    {"function_name", "span"},
                                                    {"started", "1700-01-01T00:00:00Z"},
                                                    {"completed", "2250-01-01T00:00:00Z"}}})));
  auto far = cli.Run({"logs", "list", "-a", "shop", "--type", "function"});
  ASSERT_EQ(far.exit_code, 0) << far.err;
  // 200,883 days: 550 years, 133 of them leap years.
  EXPECT_THAT(
      Lines(far.out),
      ::testing::Contains("1700-01-01T00:00:00.000+0000 [4821192h0m0s]                   Function span: OK"))
      << far.out;

  // Answered for the emulator, whose own reading of log times stops at these years.
  ASSERT_TRUE(emu.FailNext("GET", appPath("/logs"), 200,
                           R"({"logs":[{"type":"FUNCTION","started":"0001-01-01T00:00:00Z"}]})"));
  auto ancient = cli.Run({"logs", "list", "-a", "shop"});
  EXPECT_EQ(ancient.exit_code, 1) << ancient.out;
  EXPECT_THAT(Lines(ancient.err),
              ::testing::Contains("logs list failed: cannot decode log entry: started is not an RFC 3339 "
                                  "time: \"0001-01-01T00:00:00Z\""))
      << ancient.err;
}

// A last authentication past the years the C library's broken-down time holds is shown as the
// service sent it; one just inside them gets its full year.
TEST_F(CoreEdgesAppE2E, UserTimesBeyondYear2147483647) {
  const std::string& app = appID;
  const std::int64_t year2147485000 = 67768018898544000;  // 2147485000-01-01T00:00:00Z
  const std::int64_t beyond = 9000000000000000000;
  json seeded =
      emu.SeedUsers(app, json::array({json{{"identities", json::array({json{{"provider_type", "api-key"}}})},
                                           {"type", "server"},
                                           {"data", json{{"name", "far"}}},
                                           {"last_authentication_date", year2147485000}},
                                      json{{"identities", json::array({json{{"provider_type", "api-key"}}})},
                                           {"type", "server"},
                                           {"data", json{{"name", "beyond"}}},
                                           {"last_authentication_date", beyond}}}));
  ASSERT_EQ(seeded.size(), 2u);
  auto listed = cli.Run({"users", "list", "-a", "shop", "-f", "json"});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  std::map<std::string, std::string> shown;
  for (const auto& record : JsonLines(listed.out)) {
    for (const auto& row : record.value("data", json::array()))
      shown[row.value("Name", "")] = row.value("Last Authenticated", "");
  }
  EXPECT_EQ(shown["far"], "2147485000-01-01 00:00:00 +0000 UTC") << listed.out;
  EXPECT_EQ(shown["beyond"], "9000000000000000000") << listed.out;
}

// A profile that loads stays loadable after this program's first save, whatever its keys hold.
TEST_F(CoreEdgesE2E, FirstSaveKeepsAProfileWithAnEscapedLongKeyReadable) {
  const std::string key = "k" + std::string(300, '\x01');
  std::filesystem::create_directories(cli.Home().Join(".config/tessary-cli"));
  ASSERT_TRUE(WriteFile(profilePath(), "default:\n  public_api_key: pk\n" + key + ": x\n"));
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    auto r = whoami();  // saves the time of the notice check
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(Contains(r.err, "profile")) << r.err;
  }
  const std::string saved = ReadFile(profilePath()).value_or("");
  EXPECT_TRUE(Contains(saved, "last_cli_info_check")) << saved;
  EXPECT_TRUE(Contains(saved, "public_api_key: pk")) << saved;
}

}  // namespace
}  // namespace tessary::testing
