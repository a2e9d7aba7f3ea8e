#pragma once
// How this process reaches the network: proxies, the certificate authorities that TLS peers are
// verified against, and the request trace. All of it comes from the environment, read once at
// startup by LoadNetworkEnvironment; every HTTP client of the program (the admin API, the cloud
// platform, hosting downloads, the version manifest, telemetry) then applies the same settings
// to each transfer (see network_curl.h), so that no client can quietly bypass a proxy or verify
// against other roots.
//
//   HTTPS_PROXY / https_proxy   proxy for https:// addresses
//   HTTP_PROXY / http_proxy     proxy for http:// addresses
//   NO_PROXY / no_proxy         hosts reached directly ("*" for all); loopback always is
//   SSL_CERT_FILE               PEM bundle of trusted certificate authorities
//   SSL_CERT_DIR                directories of hashed certificates (colon-separated)
//   TESSARY_DEBUG=api           one line per HTTP request on standard error
//
// The lower-case form of a proxy variable wins over the upper-case one, as in curl and Go, and
// an empty variable counts as unset. Bad values are errors, never a reason to fall back to a
// direct or an unverified connection.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tessary::http {

struct NetworkSettings {
  // Proxy addresses as curl takes them ("http://proxy.test:3128"); "" means direct.
  std::string https_proxy;
  std::string http_proxy;
  // Hosts that are never proxied, as the user gave them; loopback is added when applied.
  std::string no_proxy;
  // Trusted authorities in place of the system's bundle and directory; "" keeps the default.
  std::string ca_file;
  std::string ca_dir;
  // TESSARY_DEBUG=api: trace every request on standard error.
  bool trace_api = false;
};

// Looks up one environment variable; "" when unset.
using EnvLookup = std::function<std::string(std::string_view name)>;

struct LoadedNetwork {
  NetworkSettings settings;
  // Lines for standard error that do not stop the command (an unknown TESSARY_DEBUG value).
  std::vector<std::string> warnings;
};

// Reads and checks the variables above through `env`, without storing anything. The error of a
// bad value names the variable.
Result<LoadedNetwork> ParseNetworkEnvironment(const EnvLookup& env);

// Reads the process environment, stores the settings for every later transfer and returns the
// warnings. Called once at startup, before any request.
Result<std::vector<std::string>> LoadNetworkEnvironment();

// The stored settings; the defaults (direct connections, the system's roots, no trace) until
// something is stored.
std::shared_ptr<const NetworkSettings> CurrentNetworkSettings();
void SetNetworkSettings(NetworkSettings settings);

// The proxy for a request to `url`, chosen by its scheme; "" for none. NO_PROXY is not looked
// at here: curl applies it (see NoProxyList).
std::string ProxyFor(const NetworkSettings& settings, std::string_view url);
// Whether a request to `url` talks TLS, to its host or to its proxy.
bool UsesTLS(const NetworkSettings& settings, std::string_view url);
// What a TLS request checks before curl loads the trusted authorities: the SSL_CERT_FILE of
// `settings` is still a regular file and the first certificate in it parses. Startup only looks at the
// file's type and for the start of a certificate, so that commands that make no TLS request
// (and --version) never pay for parsing a bundle. Done once per process.
Result<void> CheckCertificatesForTLS(const NetworkSettings& settings);

// The hosts curl must reach directly: the user's list plus the loopback names, which are never
// proxied so that a local service is always reached as itself.
std::string NoProxyList(const NetworkSettings& settings);

// One traced request: `outcome` is the status code, or a word saying why there is none.
struct TraceRecord {
  std::string_view method;
  std::string_view url;
  std::string outcome;
  std::chrono::milliseconds duration{0};
  std::uint64_t bytes = 0;
};
// "api: GET http://host/path?x=1 200 12ms 345 bytes", with secrets redacted.
std::string TraceLine(const TraceRecord& record);
// Writes TraceLine to standard error (one write, under a lock, so that lines from several
// threads never mix) when the stored settings ask for the trace.
void Trace(const TraceRecord& record);
// Writes "api: " and `note` as one line of the same trace, for what happens between requests
// (a retry and its wait).
void TraceNote(std::string_view note);

}  // namespace tessary::http
