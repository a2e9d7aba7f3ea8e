#include "http/network.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/format.h"
#include "base/strings.h"
#include "http/client.h"
#include "http/network_curl.h"

namespace tessary::http {

namespace {

// A variable whose lower-case form wins over the upper-case one; the name actually used comes
// back with the value, for messages.
struct Var {
  std::string name;
  std::string value;
};
Var LowerFirst(const EnvLookup& env, std::string_view upper) {
  std::string lower = AsciiLower(upper);
  if (std::string v = env(lower); !v.empty()) return {lower, v};
  return {std::string(upper), env(upper)};
}

// A proxy value may hold a password: messages show it without the user information.
std::string ShownProxy(std::string_view value) {
  if (value.find("://") != std::string_view::npos) return RedactSecrets(value);
  std::string shown = RedactSecrets("http://" + std::string(value));
  return shown.substr(7);
}

// The proxy address `var` gives, in the form curl takes. A bare "host:port" is an HTTP proxy, as
// curl and Go read it.
Result<std::string> ParseProxy(const Var& var) {
  std::string text = var.value;
  if (text.find("://") == std::string::npos) text = "http://" + text;
  auto bad = [&](std::string_view why) {
    return Errorf("%s=%q is not a usable proxy address: %s", var.name, ShownProxy(var.value), why);
  };
  auto u = ParseURL(text);
  if (!u) return Fail(bad(u.error().Message()));
  static constexpr std::string_view kSchemes[] = {"http", "https", "socks4", "socks4a", "socks5", "socks5h"};
  if (std::find(std::begin(kSchemes), std::end(kSchemes), u->scheme) == std::end(kSchemes)) {
    return Fail(bad(Sprintf(
        "the scheme %q is not supported (use http, https, socks4, socks4a, socks5 or socks5h)", u->scheme)));
  }
  if (u->scheme == "https" &&
      (curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_HTTPS_PROXY) == 0) {
    return Fail(bad("this build cannot talk TLS to a proxy; use an http:// proxy address"));
  }
  if (u->host.empty() || u->host == "[]") return Fail(bad("it names no host"));
  if (!u->path.empty() && u->path != "/") return Fail(bad("a proxy address has no path"));
  return u->url;
}

Error CAError(const Var& var, std::string_view why) {
  return Errorf("%s=%q cannot be used: %s", var.name, var.value, why);
}

constexpr std::string_view kPemMarker = "-----BEGIN CERTIFICATE-----";

// Opens a CA file for reading only when it is a regular file: a FIFO would block open() and
// read(), and a device could be read without end. The type is looked at before the file is
// opened, and again on the open descriptor in case the path changed in between.
Result<int> OpenCAFile(const Var& var) {
  struct stat st {};
  if (stat(var.value.c_str(), &st) != 0) return Fail(CAError(var, std::strerror(errno)));
  if (S_ISDIR(st.st_mode)) return Fail(CAError(var, "it is a directory (SSL_CERT_DIR takes directories)"));
  if (!S_ISREG(st.st_mode)) return Fail(CAError(var, "it is not a regular file"));
  const int fd = open(var.value.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Fail(CAError(var, std::strerror(errno)));
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return Fail(CAError(var, "it is not a regular file"));
  }
  return fd;
}

// The cheap check of every run: a regular file in which a PEM certificate begins. Reading stops
// at the first one, which bundles hold near their top; the certificates themselves are parsed
// only by a TLS request (CheckCertificatesForTLS, then curl).
Result<void> CheckCAFile(const Var& var) {
  auto fd = OpenCAFile(var);
  if (!fd) return Fail(fd.error());
  std::string window;
  char buf[16384];
  bool found = false;
  while (!found) {
    const ssize_t n = read(*fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      close(*fd);
      return Fail(CAError(var, std::strerror(err)));
    }
    if (n == 0) break;
    // Keeps the end of the previous block, so that a marker split across two reads is found.
    window.append(buf, static_cast<std::size_t>(n));
    found = window.find(kPemMarker) != std::string::npos;
    if (window.size() > kPemMarker.size()) window.erase(0, window.size() - kPemMarker.size());
  }
  close(*fd);
  if (!found) return Fail(CAError(var, "it holds no PEM certificate"));
  return {};
}

// The check a TLS request makes before curl reads the file: still a regular file, and its first
// certificate parses.
Result<void> LoadCAFile(const Var& var) {
  auto fd = OpenCAFile(var);
  if (!fd) return Fail(fd.error());
  FILE* file = fdopen(*fd, "r");
  if (file == nullptr) {
    close(*fd);
    return Fail(CAError(var, "the file cannot be read"));
  }
  X509* cert = PEM_read_X509(file, nullptr, nullptr, nullptr);
  fclose(file);
  ERR_clear_error();
  if (cert == nullptr) return Fail(CAError(var, "it holds no PEM certificate"));
  X509_free(cert);
  return {};
}

// Every directory of the list must exist; OpenSSL would skip a missing one without a word.
Result<void> CheckCADirs(const Var& var) {
  std::string_view rest = var.value;
  while (!rest.empty()) {
    auto colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (dir.empty()) continue;
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0) return Fail(CAError(var, Sprintf("%s: %s", dir, std::strerror(errno))));
    if (!S_ISDIR(st.st_mode))
      return Fail(CAError(var, Sprintf("%s is not a directory (SSL_CERT_FILE takes a file)", dir)));
    if (access(dir.c_str(), R_OK | X_OK) != 0)
      return Fail(CAError(var, Sprintf("%s: %s", dir, std::strerror(errno))));
  }
  return {};
}

constexpr std::string_view kDebugVar = "TESSARY_DEBUG";

std::mutex g_settings_mu;
std::shared_ptr<const NetworkSettings>& StoredSettings() {
  static auto* stored = new std::shared_ptr<const NetworkSettings>(std::make_shared<NetworkSettings>());
  return *stored;
}

}  // namespace

Result<LoadedNetwork> ParseNetworkEnvironment(const EnvLookup& env) {
  LoadedNetwork out;
  NetworkSettings& s = out.settings;
  if (Var v = LowerFirst(env, "HTTPS_PROXY"); !v.value.empty()) {
    auto p = ParseProxy(v);
    if (!p) return Fail(p.error());
    s.https_proxy = *p;
  }
  if (Var v = LowerFirst(env, "HTTP_PROXY"); !v.value.empty()) {
    auto p = ParseProxy(v);
    if (!p) return Fail(p.error());
    s.http_proxy = *p;
  }
  s.no_proxy = TrimBlanks(LowerFirst(env, "NO_PROXY").value);
  if (Var v{"SSL_CERT_FILE", env("SSL_CERT_FILE")}; !v.value.empty()) {
    if (auto ok = CheckCAFile(v); !ok) return Fail(ok.error());
    s.ca_file = v.value;
  }
  if (Var v{"SSL_CERT_DIR", env("SSL_CERT_DIR")}; !v.value.empty()) {
    if (auto ok = CheckCADirs(v); !ok) return Fail(ok.error());
    s.ca_dir = v.value;
  }
  const std::string debug = env(kDebugVar);
  std::string_view debug_rest = debug;
  while (!debug_rest.empty()) {
    auto comma = debug_rest.find(',');
    std::string word = AsciiLower(TrimBlanks(debug_rest.substr(0, comma)));
    debug_rest = comma == std::string_view::npos ? std::string_view() : debug_rest.substr(comma + 1);
    if (word.empty()) continue;
    if (word == "api") {
      s.trace_api = true;
    } else {
      out.warnings.push_back(
          Sprintf("%s: unknown value %q ignored; the accepted value is \"api\" (trace HTTP requests)",
                  kDebugVar, word));
    }
  }
  return out;
}

Result<std::vector<std::string>> LoadNetworkEnvironment() {
  auto loaded = ParseNetworkEnvironment([](std::string_view name) {
    const char* v = std::getenv(std::string(name).c_str());
    return std::string(v != nullptr ? v : "");
  });
  if (!loaded) return Fail(loaded.error());
  SetNetworkSettings(std::move(loaded->settings));
  return std::move(loaded->warnings);
}

std::shared_ptr<const NetworkSettings> CurrentNetworkSettings() {
  std::lock_guard lock(g_settings_mu);
  return StoredSettings();
}

void SetNetworkSettings(NetworkSettings settings) {
  auto next = std::make_shared<const NetworkSettings>(std::move(settings));
  std::lock_guard lock(g_settings_mu);
  StoredSettings() = std::move(next);
}

Result<void> CheckCertificatesForTLS(const NetworkSettings& settings) {
  if (settings.ca_file.empty()) return {};
  // Once per file and process: every later request reads the same file through curl.
  static std::mutex mu;
  static std::string checked;
  std::lock_guard lock(mu);
  if (checked == settings.ca_file) return {};
  if (auto ok = LoadCAFile(Var{"SSL_CERT_FILE", settings.ca_file}); !ok) return Fail(ok.error());
  checked = settings.ca_file;
  return {};
}

bool UsesTLS(const NetworkSettings& settings, std::string_view url) {
  auto https = [](std::string_view u) { return AsciiLower(u.substr(0, u.find("://"))) == "https"; };
  return https(url) || https(ProxyFor(settings, url));
}

std::string ProxyFor(const NetworkSettings& settings, std::string_view url) {
  std::string scheme = AsciiLower(url.substr(0, url.find("://")));
  if (scheme == "https") return settings.https_proxy;
  if (scheme == "http") return settings.http_proxy;
  return "";
}

std::string NoProxyList(const NetworkSettings& settings) {
  if (settings.no_proxy == "*") return "*";
  std::string list = settings.no_proxy;
  if (!list.empty()) list += ',';
  list += "localhost,127.0.0.1,::1";
  return list;
}

std::string TraceLine(const TraceRecord& r) {
  return Sprintf("api: %s %s %s %dms %d bytes\n", r.method, RedactSecrets(r.url), r.outcome,
                 static_cast<long long>(r.duration.count()), static_cast<unsigned long long>(r.bytes));
}

namespace {

// Straight to file descriptor 2, not through the UI: the trace must reach standard error even
// when the command's output is sent elsewhere, and must leave standard output untouched.
void writeTraceLine(const std::string& line) {
  static std::mutex mu;
  std::lock_guard lock(mu);
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t put = write(STDERR_FILENO, rest.data(), rest.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return;
    }
    rest.remove_prefix(static_cast<std::size_t>(put));
  }
}

}  // namespace

void Trace(const TraceRecord& record) {
  if (!CurrentNetworkSettings()->trace_api) return;
  writeTraceLine(TraceLine(record));
}

void TraceNote(std::string_view note) {
  if (!CurrentNetworkSettings()->trace_api) return;
  writeTraceLine("api: " + std::string(note) + "\n");
}

std::string ApplyNetworkSettings(CURL* easy, std::string_view url) {
  auto s = CurrentNetworkSettings();
  // Always set, even when empty: an empty proxy stops curl from reading the environment on its
  // own, so that the settings checked at startup are the only ones that count.
  std::string proxy = ProxyFor(*s, url);
  curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
  std::string no_proxy = NoProxyList(*s);
  curl_easy_setopt(easy, CURLOPT_NOPROXY, no_proxy.c_str());
  // curl is built with its own default bundle, so OpenSSL's variables do nothing unless passed.
  if (!s->ca_file.empty()) {
    curl_easy_setopt(easy, CURLOPT_CAINFO, s->ca_file.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXY_CAINFO, s->ca_file.c_str());
  }
  if (!s->ca_dir.empty()) {
    curl_easy_setopt(easy, CURLOPT_CAPATH, s->ca_dir.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXY_CAPATH, s->ca_dir.c_str());
  }
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  return proxy;
}

std::string OutcomeWord(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return "timeout";
    case CURLE_ABORTED_BY_CALLBACK:
      return "canceled";
    case CURLE_COULDNT_CONNECT:
      return "connect-error";
    case CURLE_COULDNT_RESOLVE_HOST:
      return "resolve-error";
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "proxy-resolve-error";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
      return "tls-error";
    default:
      return "error";
  }
}

}  // namespace tessary::http
