#include "http/network.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>

#include "http/client.h"
#include "support/network_servers.h"
#include "support/process.h"

namespace tessary::http {
namespace {

TEST(RedactSecrets, HidesCredentialsAndKeepsTheRest) {
  struct Case {
    const char* url;
    const char* want;
  } cases[] = {
      {"https://tessary.test/api/admin/v3.0/groups/g1/apps?product=standard",
       "https://tessary.test/api/admin/v3.0/groups/g1/apps?product=standard"},
      {"https://user:pa55@tessary.test:8443/x", "https://[redacted]@tessary.test:8443/x"},
      {"https://only-user@tessary.test/x?a=1", "https://[redacted]@tessary.test/x?a=1"},
      // An '@' after the authority is not user information.
      {"https://tessary.test/a@b?c=d", "https://tessary.test/a@b?c=d"},
      {"http://tessary.test/cb?code=abc&state=s1", "http://tessary.test/cb?code=[redacted]&state=s1"},
      {"http://tessary.test/x?token=t1&access_token=t2&refresh_token=t3&id_token=t4",
       "http://tessary.test/"
       "x?token=[redacted]&access_token=[redacted]&refresh_token=[redacted]&id_token=[redacted]"},
      {"http://tessary.test/x?password=p&Secret=s&client_secret=c&signature=g&X-Signature=h",
       "http://tessary.test/"
       "x?password=[redacted]&Secret=[redacted]&client_secret=[redacted]&signature=[redacted]&"
       "X-Signature=[redacted]"},
      {"http://tessary.test/x?key=k1&apiKey=k2&api_key=k3&private-api-key=k4&api%5Fkey=k5",
       "http://tessary.test/x?key=[redacted]&apiKey=[redacted]&api_key=[redacted]&private-api-key=[redacted]&"
       "api%5Fkey=[redacted]"},
      // Repeated, empty and value-less parameters keep their shape.
      {"http://tessary.test/x?token=a&token=b&token=&flag&page=2",
       "http://tessary.test/x?token=[redacted]&token=[redacted]&token=&flag&page=2"},
      // A fragment can carry tokens as well (implicit grants); the query ends where it starts.
      {"http://tessary.test/x?q=1#access_token=t&type=bearer",
       "http://tessary.test/x?q=1#access_token=[redacted]&type=bearer"},
      {"http://u:p@tessary.test?token=t", "http://[redacted]@tessary.test?token=[redacted]"},
      // Names that merely contain a common word are not secrets.
      {"http://tessary.test/x?product=standard&monkey_business=1&codename=c",
       "http://tessary.test/x?product=standard&monkey_business=1&codename=c"},
      {"not a url?token=t", "not a url?token=[redacted]"},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactSecrets(c.url), c.want) << c.url;
}

class NetworkEnv : public ::testing::Test {
 protected:
  Result<LoadedNetwork> parse(std::map<std::string, std::string> vars) {
    return ParseNetworkEnvironment([vars](std::string_view name) {
      auto it = vars.find(std::string(name));
      return it == vars.end() ? std::string() : it->second;
    });
  }
  std::string write(const std::string& name, const std::string& text) {
    std::string path = dir.Join(name);
    EXPECT_TRUE(testing::WriteFile(path, text));
    return path;
  }
  testing::TempDir dir;
};

TEST_F(NetworkEnv, ProxiesLowerCaseWinsAndEmptyIsUnset) {
  auto got = parse({{"HTTPS_PROXY", "http://upper.test:1"},
                    {"https_proxy", "http://lower.test:2"},
                    {"HTTP_PROXY", "proxy.test:3128"},
                    {"http_proxy", ""},
                    {"no_proxy", ""},
                    {"NO_PROXY", " tessary.test,.internal.test "}});
  ASSERT_TRUE(got) << got.error().Message();
  const NetworkSettings& s = got->settings;
  EXPECT_EQ(s.https_proxy, "http://lower.test:2/");
  // A bare host:port is an HTTP proxy.
  EXPECT_EQ(s.http_proxy, "http://proxy.test:3128/");
  EXPECT_EQ(s.no_proxy, "tessary.test,.internal.test");
  EXPECT_TRUE(got->warnings.empty());

  EXPECT_EQ(ProxyFor(s, "https://a.test/x"), s.https_proxy);
  EXPECT_EQ(ProxyFor(s, "HTTP://a.test/x"), s.http_proxy);
  // Loopback is always reached directly, whatever the list says, unless everything is.
  EXPECT_EQ(NoProxyList(s), "tessary.test,.internal.test,localhost,127.0.0.1,::1");
  EXPECT_EQ(NoProxyList(NetworkSettings{}), "localhost,127.0.0.1,::1");
  EXPECT_EQ(NoProxyList(NetworkSettings{.no_proxy = "*"}), "*");

  auto socks = parse({{"HTTPS_PROXY", "socks5h://proxy.test:1080"}});
  ASSERT_TRUE(socks) << socks.error().Message();
  EXPECT_EQ(socks->settings.https_proxy, "socks5h://proxy.test:1080/");
}

TEST_F(NetworkEnv, BadValuesNameTheVariable) {
  std::string empty_file = write("empty.pem", "");
  std::string no_marker = write("text.pem", "# certificates go here\n");
  std::string fifo = dir.Join("fifo.pem");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::map<std::string, std::string> vars;
    std::string want;  // in the message
  } cases[] = {
      {{{"HTTPS_PROXY", "http://[bad"}}, "HTTPS_PROXY=\"http://[bad\" is not a usable proxy address"},
      {{{"https_proxy", "::::"}}, "https_proxy=\"::::\" is not a usable proxy address"},
      {{{"HTTP_PROXY", "ftp://proxy.test:21"}}, "the scheme \"ftp\" is not supported"},
      {{{"HTTP_PROXY", "http://proxy.test:99999"}}, "HTTP_PROXY="},
      {{{"HTTP_PROXY", "http://proxy.test:3128/some/path"}}, "a proxy address has no path"},
      // The password of a proxy never appears in a message.
      {{{"HTTPS_PROXY", "ftp://me:hunter2@proxy.test"}}, "\"ftp://[redacted]@proxy.test\""},
      {{{"SSL_CERT_FILE", dir.Join("missing.pem")}},
       "SSL_CERT_FILE=\"" + dir.Join("missing.pem") + "\" cannot be used: No such file"},
      {{{"SSL_CERT_FILE", empty_file}}, "it holds no PEM certificate"},
      {{{"SSL_CERT_FILE", no_marker}}, "it holds no PEM certificate"},
      // Refused by its type: opening a FIFO would wait for a writer.
      {{{"SSL_CERT_FILE", fifo}}, "SSL_CERT_FILE=\"" + fifo + "\" cannot be used: it is not a regular file"},
      {{{"SSL_CERT_FILE", "/dev/null"}}, "it is not a regular file"},
      {{{"SSL_CERT_FILE", dir.Path()}}, "it is a directory"},
      {{{"SSL_CERT_DIR", dir.Join("nowhere")}},
       "SSL_CERT_DIR=\"" + dir.Join("nowhere") + "\" cannot be used"},
      {{{"SSL_CERT_DIR", dir.Path() + ":" + empty_file}}, "is not a directory"},
  };
  for (const auto& c : cases) {
    auto got = parse(c.vars);
    ASSERT_FALSE(got) << c.want;
    EXPECT_NE(got.error().Message().find(c.want), std::string::npos) << got.error().Message();
    EXPECT_EQ(got.error().Message().find("hunter2"), std::string::npos) << got.error().Message();
  }
}

TEST_F(NetworkEnv, CertificateLocationsAndTrace) {
  auto certs = testing::MakeTestCertificates();
  ASSERT_EQ(certs.error, "");
  // Text around the certificates is allowed, as in the bundles systems ship.
  std::string ca = write("ca.pem", "# test authority\n" + certs.ca_pem);
  auto got = parse({{"SSL_CERT_FILE", ca}, {"SSL_CERT_DIR", dir.Path()}, {"TESSARY_DEBUG", "api"}});
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->settings.ca_file, ca);
  EXPECT_EQ(got->settings.ca_dir, dir.Path());
  EXPECT_TRUE(got->settings.trace_api);
  EXPECT_TRUE(got->warnings.empty());

  struct Case {
    const char* value;
    bool trace;
    std::size_t warnings;
  } debug[] = {{"", false, 0}, {"API", true, 0}, {"foo", false, 1}, {"api, foo", true, 1}, {",", false, 0}};
  for (const auto& c : debug) {
    auto r = parse({{"TESSARY_DEBUG", c.value}});
    ASSERT_TRUE(r) << c.value;
    EXPECT_EQ(r->settings.trace_api, c.trace) << c.value;
    ASSERT_EQ(r->warnings.size(), c.warnings) << c.value;
    if (c.warnings > 0) {
      EXPECT_EQ(r->warnings[0],
                "TESSARY_DEBUG: unknown value \"foo\" ignored; the accepted value is \"api\" (trace HTTP "
                "requests)");
    }
  }
}

// Startup looks only for the start of a certificate; the first TLS request parses one, and sees
// the file as it is then.
TEST_F(NetworkEnv, CertificatesAreParsedWhenTLSNeedsThem) {
  auto certs = testing::MakeTestCertificates();
  ASSERT_EQ(certs.error, "");
  // The marker split across the reads of the startup check.
  std::string good = write("good.pem", std::string(16384 - 10, '#') + "\n" + certs.ca_pem);
  std::string junk =
      write("junk.pem", "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n");
  for (const std::string& path : {good, junk}) ASSERT_TRUE(parse({{"SSL_CERT_FILE", path}})) << path;

  EXPECT_TRUE(CheckCertificatesForTLS(NetworkSettings{}));
  EXPECT_TRUE(CheckCertificatesForTLS(NetworkSettings{.ca_file = good}));
  auto bad = CheckCertificatesForTLS(NetworkSettings{.ca_file = junk});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(),
            "SSL_CERT_FILE=\"" + junk + "\" cannot be used: it holds no PEM certificate");
  // Replaced by a FIFO after the start: still refused without blocking.
  std::string swapped = dir.Join("swapped.pem");
  ASSERT_EQ(::mkfifo(swapped.c_str(), 0600), 0);
  auto fifo = CheckCertificatesForTLS(NetworkSettings{.ca_file = swapped});
  ASSERT_FALSE(fifo);
  EXPECT_NE(fifo.error().Message().find("it is not a regular file"), std::string::npos)
      << fifo.error().Message();

  const NetworkSettings via_proxy{.https_proxy = "https://proxy.test:3128/",
                                  .http_proxy = "https://proxy.test:3128/"};
  EXPECT_TRUE(UsesTLS(NetworkSettings{}, "https://tessary.test/x"));
  EXPECT_FALSE(UsesTLS(NetworkSettings{}, "http://127.0.0.1:9/x"));
  EXPECT_TRUE(UsesTLS(via_proxy, "http://tessary.test/x"));
}

TEST(TraceLine, OneLineWithSecretsRedacted) {
  EXPECT_EQ(
      TraceLine({.method = "GET",
                 .url = "http://127.0.0.1:4000/api/admin/v3.0/groups/x/apps?product=standard",
                 .outcome = "200",
                 .duration = std::chrono::milliseconds(12),
                 .bytes = 345}),
      "api: GET http://127.0.0.1:4000/api/admin/v3.0/groups/x/apps?product=standard 200 12ms 345 bytes\n");
  EXPECT_EQ(
      TraceLine({.method = "POST", .url = "https://u:p@tessary.test/x?token=abc", .outcome = "tls-error"}),
      "api: POST https://[redacted]@tessary.test/x?token=[redacted] tls-error 0ms 0 bytes\n");
}

}  // namespace
}  // namespace tessary::http
