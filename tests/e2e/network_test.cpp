// Corporate networks and the request trace through the real binary: proxies from the
// environment, certificate authorities from SSL_CERT_FILE and SSL_CERT_DIR, the error of a
// certificate that cannot be verified, TESSARY_DEBUG=api, and the values that must stop a command
// before it sends anything.
//
// The proxy and the TLS front are loopback servers of the test that connect to 127.0.0.1 only.
// Loopback addresses are never proxied, so the binary reaches the emulator through the name
// tessary.test, which only the proxy resolves (to 127.0.0.1).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "support/e2e.h"
#include "support/emulator.h"
#include "support/network_servers.h"
#include "support/process.h"

namespace tessary::testing {
namespace {

constexpr char kPublicKey[] = "net-pub-key";
constexpr char kPrivateKey[] = "87654321-dddd-eeee-ffff-ba0987654321";
constexpr char kGroup[] = "5f00000000000000000000c3";
constexpr char kManifestPath[] = "/tessary-cli/versions/cloud-prod/MANIFEST";

std::vector<std::string> traceLines(const std::string& err) {
  std::vector<std::string> out;
  for (auto& line : Lines(err)) {
    if (line.starts_with("api: ")) out.push_back(line);
  }
  return out;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class NetworkE2E : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(emu.Running()) << emu.Error(); }

  // Runs the binary in `cli` (a sandbox of its own for each home a test needs) with `env` on top
  // of a network-neutral environment (the process runner never passes the network variables on).
  ProcessResult run(CliSandbox& cli, std::vector<std::string> args,
                    std::map<std::string, std::string> env = {}) {
    EXPECT_TRUE(WriteFile(cli.Work("/.keep"), ""));
    ProcessOptions opts;
    opts.env = std::move(env);
    opts.timeout = std::chrono::milliseconds(60000);
    return cli.Run(std::move(args), "", "", std::move(opts));
  }

  ProcessResult login(CliSandbox& cli, std::map<std::string, std::string> env = {}) {
    return run(cli, {"login", "--api-key", kPublicKey, "--private-api-key", kPrivateKey}, std::move(env));
  }

  // The address of the emulator under the name only the proxy knows.
  std::string proxiedBase(int port) const { return "http://tessary.test:" + std::to_string(port); }

  Emulator emu{EmulatorOptions{.api_keys = {{kPublicKey, kPrivateKey}}, .groups = {{kGroup, "Alpha"}}}};
};

TEST_F(NetworkE2E, EveryRequestGoesThroughTheProxyUnlessExempt) {
  ConnectProxy proxy;
  ConnectProxy unused;
  const std::string base = proxiedBase(emu.Port());
  CliSandbox home{base, TESSARY_BIN};
  // The lower-case variable wins over the upper-case one.
  std::map<std::string, std::string> env = {{"http_proxy", proxy.URL()},
                                            {"HTTP_PROXY", unused.URL()},
                                            {"HTTPS_PROXY", proxy.URL()},
                                            {"TESSARY_CLI_MANIFEST_URL", base + kManifestPath}};
  auto in = login(home, env);
  ASSERT_EQ(in.exit_code, 0) << in.out << in.err;
  auto list = run(home, {"apps", "list"}, env);
  ASSERT_EQ(list.exit_code, 0) << list.out << list.err;

  auto seen = proxy.Requests();
  const std::string origin = "http://tessary.test:" + std::to_string(emu.Port());
  auto saw = [&](const std::string& prefix) {
    return std::any_of(seen.begin(), seen.end(), [&](const std::string& r) { return r.starts_with(prefix); });
  };
  EXPECT_TRUE(saw("GET " + origin + kManifestPath + " ")) << ::testing::PrintToString(seen);
  EXPECT_TRUE(saw("POST " + origin + "/api/admin/v3.0/auth/providers/ostrel-cloud/login "))
      << ::testing::PrintToString(seen);
  EXPECT_TRUE(saw("GET " + origin + "/api/admin/v3.0/groups/" + kGroup + "/apps"))
      << ::testing::PrintToString(seen);
  EXPECT_TRUE(unused.Requests().empty()) << ::testing::PrintToString(unused.Requests());
  // Everything the emulator answered came through the proxy.
  EXPECT_EQ(emu.Requests().size(), seen.size());

  // Loopback addresses are reached directly even with a proxy set.
  CliSandbox direct_home{emu.BaseURL(), TESSARY_BIN};
  auto direct = login(direct_home, {{"HTTP_PROXY", unused.URL()}, {"HTTPS_PROXY", unused.URL()}});
  EXPECT_EQ(direct.exit_code, 0) << direct.out << direct.err;
  EXPECT_TRUE(unused.Requests().empty()) << ::testing::PrintToString(unused.Requests());

  // NO_PROXY exempts the host: the proxy sees nothing and the name resolves nowhere.
  CliSandbox exempt_home{base, TESSARY_BIN};
  const auto before = proxy.Requests().size();
  auto exempt = login(exempt_home, {{"HTTP_PROXY", proxy.URL()},
                                    {"NO_PROXY", "tessary.test"},
                                    {"RES_OPTIONS", "timeout:1 attempts:1"},
                                    {"TESSARY_CLI_MANIFEST_URL", base + kManifestPath}});
  EXPECT_NE(exempt.exit_code, 0) << exempt.out << exempt.err;
  EXPECT_EQ(proxy.Requests().size(), before) << ::testing::PrintToString(proxy.Requests());
}

class TLSE2E : public NetworkE2E {
 protected:
  void SetUp() override {
    NetworkE2E::SetUp();
    ASSERT_EQ(certs.error, "");
    ASSERT_TRUE(tls.Running());
    ASSERT_TRUE(WriteFile(files.Join("ca.pem"), certs.ca_pem));
    // A certificate directory as OpenSSL reads it: files named by the subject hash.
    ASSERT_TRUE(WriteFile(files.Join("certs/" + certs.ca_hash_name), certs.ca_pem));
  }
  TestCertificates certs = MakeTestCertificates();
  TLSFront tls{emu.Port(), certs};
  TempDir files;
};

TEST_F(TLSE2E, ServerCertificateIsVerifiedAgainstTheConfiguredAuthority) {
  const std::string host_port = "127.0.0.1:" + std::to_string(tls.Port());
  {
    SCOPED_TRACE("system roots only: refused, in plain words, with the way out");
    CliSandbox home{tls.URL(), TESSARY_BIN};
    auto r = login(home, {{"TESSARY_DEBUG", "api"}});
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_TRUE(Contains(r.err, "Post \"https://" + host_port +
                                    "/api/admin/v3.0/auth/providers/ostrel-cloud/login\": "
                                    "the certificate of 127.0.0.1 could not be verified ("))
        << r.err;
    EXPECT_TRUE(Contains(r.err,
                         "if your network uses its own certificate authority, set SSL_CERT_FILE or "
                         "SSL_CERT_DIR to its certificates"))
        << r.err;
    // A request that got no status is traced with the reason instead.
    bool traced = false;
    for (auto& line : traceLines(r.err))
      traced |= line.starts_with("api: POST https://" + host_port) && Contains(line, " tls-error ");
    EXPECT_TRUE(traced) << r.err;
  }
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
  } accepted[] = {
      {"SSL_CERT_FILE", {{"SSL_CERT_FILE", files.Join("ca.pem")}}},
      {"SSL_CERT_DIR", {{"SSL_CERT_DIR", files.Join("certs")}}},
  };
  for (auto& c : accepted) {
    SCOPED_TRACE(c.name);
    CliSandbox home{tls.URL(), TESSARY_BIN};
    auto in = login(home, c.env);
    ASSERT_EQ(in.exit_code, 0) << in.out << in.err;
    auto list = run(home, {"apps", "list", "-f", "json"}, c.env);
    EXPECT_EQ(list.exit_code, 0) << list.out << list.err;
  }
}

TEST_F(TLSE2E, TunnelsThroughTheProxy) {
  ConnectProxy proxy;
  const std::string base = "https://tessary.test:" + std::to_string(tls.Port());
  std::map<std::string, std::string> env = {{"HTTPS_PROXY", proxy.URL()},
                                            {"SSL_CERT_FILE", files.Join("ca.pem")}};
  CliSandbox home{base, TESSARY_BIN};
  auto in = login(home, env);
  ASSERT_EQ(in.exit_code, 0) << in.out << in.err;
  auto list = run(home, {"apps", "list"}, env);
  EXPECT_EQ(list.exit_code, 0) << list.out << list.err;
  auto seen = proxy.Requests();
  ASSERT_FALSE(seen.empty());
  for (const auto& r : seen) EXPECT_EQ(r, "CONNECT tessary.test:" + std::to_string(tls.Port()) + " HTTP/1.1");
}

TEST_F(NetworkE2E, TraceShowsEachRequestWithoutSecrets) {
  // A manifest address with a user and a token, which the trace must not show.
  const std::string manifest = "http://manifest-user:manifest-pass@127.0.0.1:" + std::to_string(emu.Port()) +
                               kManifestPath + "?token=manifest-token";
  std::map<std::string, std::string> plain_env = {{"TESSARY_CLI_MANIFEST_URL", manifest}};
  std::map<std::string, std::string> trace_env = {{"TESSARY_CLI_MANIFEST_URL", manifest},
                                                  {"TESSARY_DEBUG", "api"}};

  CliSandbox plain_home{emu.BaseURL(), TESSARY_BIN};
  CliSandbox trace_home{emu.BaseURL(), TESSARY_BIN};
  auto plain_login = login(plain_home, plain_env);
  auto traced_login = login(trace_home, trace_env);
  ASSERT_EQ(plain_login.exit_code, 0) << plain_login.err;
  ASSERT_EQ(traced_login.exit_code, 0) << traced_login.err;
  auto plain_list = run(plain_home, {"apps", "list"}, plain_env);
  auto traced_list = run(trace_home, {"apps", "list"}, trace_env);
  ASSERT_EQ(traced_list.exit_code, 0) << traced_list.err;
  // Standard output is the same with and without the trace.
  EXPECT_EQ(traced_login.out, plain_login.out);
  EXPECT_EQ(traced_list.out, plain_list.out);
  EXPECT_TRUE(traceLines(plain_login.err).empty()) << plain_login.err;

  const std::string origin = emu.BaseURL();
  auto login_lines = traceLines(traced_login.err);
  const std::regex line_form(R"(api: (GET|POST|PUT|PATCH|DELETE) \S+ (\d{3}|[a-z-]+) \d+ms \d+ bytes)");
  for (const auto& line : login_lines) EXPECT_TRUE(std::regex_match(line, line_form)) << line;
  auto has = [](const std::vector<std::string>& ls, const std::string& prefix) {
    return std::any_of(ls.begin(), ls.end(), [&](const std::string& l) { return l.starts_with(prefix); });
  };
  EXPECT_TRUE(has(login_lines, "api: GET http://[redacted]@127.0.0.1:" + std::to_string(emu.Port()) +
                                   kManifestPath + "?token=[redacted] 200 "))
      << traced_login.err;
  EXPECT_TRUE(
      has(login_lines, "api: POST " + origin + "/api/admin/v3.0/auth/providers/ostrel-cloud/login 200 "))
      << traced_login.err;
  // One line per request, as the emulator counts them (both homes made the same requests).
  auto list_lines = traceLines(traced_list.err);
  EXPECT_TRUE(has(list_lines, "api: GET " + origin + "/api/admin/v3.0/groups/" + kGroup + "/apps"))
      << traced_list.err;
  std::size_t traced = login_lines.size() + list_lines.size();
  EXPECT_EQ(traced * 2, emu.Requests().size()) << traced_login.err << traced_list.err;

  // No credential shows anywhere: not the private key, nor the tokens the login obtained.
  std::string profile = ReadFile(trace_home.Home().Join(".config/tessary-cli/default.yaml")).value_or("");
  std::vector<std::string> secrets = {kPrivateKey, "manifest-pass", "manifest-token"};
  for (const char* field : {"access_token", "refresh_token"}) {
    std::smatch m;
    if (std::regex_search(profile, m, std::regex(std::string(field) + R"(:\s*"?([^"\s]+))")))
      secrets.push_back(m[1]);
  }
  ASSERT_GE(secrets.size(), 4u) << profile;
  for (const auto& secret : secrets) {
    for (const auto* r : {&traced_login, &traced_list}) {
      EXPECT_FALSE(Contains(r->out, secret)) << secret;
      EXPECT_FALSE(Contains(r->err, secret)) << secret;
    }
  }

  // The trace goes to standard error even when the output goes to a file.
  auto to_file = run(trace_home, {"apps", "list", "-o", trace_home.Home().Join("out.txt")}, trace_env);
  ASSERT_EQ(to_file.exit_code, 0) << to_file.err;
  EXPECT_FALSE(traceLines(to_file.err).empty()) << to_file.err;
  EXPECT_EQ(ReadFile(trace_home.Home().Join("out.txt")).value_or("").find("api: "), std::string::npos);
}

TEST_F(NetworkE2E, BadNetworkSettingsStopTheCommand) {
  TempDir files;
  ASSERT_TRUE(WriteFile(files.Join("empty.pem"), "no certificate here\n"));
  struct Case {
    std::map<std::string, std::string> env;
    std::string want;
  } cases[] = {
      {{{"HTTPS_PROXY", "http://[bad"}}, "HTTPS_PROXY=\"http://[bad\" is not a usable proxy address"},
      {{{"HTTPS_PROXY", "::::"}}, "HTTPS_PROXY=\"::::\" is not a usable proxy address"},
      {{{"http_proxy", "gopher://proxy.test:70"}},
       "http_proxy=\"gopher://proxy.test:70\" is not a usable proxy address: "
       "the scheme \"gopher\" is not supported"},
      {{{"SSL_CERT_FILE", files.Join("missing.pem")}},
       "SSL_CERT_FILE=\"" + files.Join("missing.pem") + "\" cannot be used"},
      {{{"SSL_CERT_FILE", files.Join("empty.pem")}}, "it holds no PEM certificate"},
      {{{"SSL_CERT_DIR", files.Join("nowhere")}},
       "SSL_CERT_DIR=\"" + files.Join("nowhere") + "\" cannot be used"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.want);
    CliSandbox home{emu.BaseURL(), TESSARY_BIN};
    emu.ClearRequests();
    auto r = login(home, c.env);
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_EQ(r.term_signal, 0);
    EXPECT_TRUE(Contains(r.err, c.want)) << r.err;
    EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_TRUE(emu.Requests().empty()) << "nothing may be sent with settings that were refused";
  }

  // An unknown trace value is a warning; the command still runs.
  CliSandbox home{emu.BaseURL(), TESSARY_BIN};
  auto in = login(home, {{"TESSARY_DEBUG", "foo"}});
  EXPECT_EQ(in.exit_code, 0) << in.err;
  auto warned = Lines(in.err);
  ASSERT_FALSE(warned.empty());
  EXPECT_TRUE(
      Contains(warned[0], "TESSARY_DEBUG: unknown value \"foo\" ignored; the accepted value is \"api\""))
      << in.err;
  EXPECT_TRUE(traceLines(in.err).empty()) << in.err;
  EXPECT_EQ(in.out, "Successfully logged in\n");
}

}  // namespace
}  // namespace tessary::testing
