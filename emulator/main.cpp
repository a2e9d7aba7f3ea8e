// tessary-emulator: serves the admin API and the cloud platform API on 127.0.0.1 so that the
// tool can be tried and tested without the real services.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include "base/build_info.h"
#include "server.h"

namespace {

// Printed to stdout for --help and -h, and to stderr after an unknown argument or a flag that
// lacks its value.
constexpr const char* kUsage =
    "usage: tessary-emulator [options]\n"
    "  --port N                  port on 127.0.0.1 (0 picks a free one; default 8080)\n"
    "  --data-dir DIR            where configuration and state are kept (default: in memory only)\n"
    "  --user NAME:PASSWORD      accept this local account (repeatable)\n"
    "  --api-key PUBLIC:PRIVATE  accept this programmatic API key (repeatable)\n"
    "  --access-token-ttl SECS   lifetime of access tokens (default 1800)\n"
    "  --digest-algorithm ALG    MD5 or SHA-256 for the cloud API's digest challenge\n"
    "  --groups-page-size N      projects per page of the cloud API's project list\n"
    "  --test-hooks              offer the /__emulator/ control endpoints for tests\n"
    "  --latency DURATION        add this much to every answer, as a slow link would (25ms, 1s)\n"
    "  --version                 print the version and exit\n";

// Splits at the first colon only, so "alice:pa:ss" gives the name "alice" and the secret "pa:ss";
// no colon or an empty left side is refused, while an empty right side is kept.
bool splitPair(std::string_view arg, std::pair<std::string, std::string>& out) {
  auto colon = arg.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  out = {std::string(arg.substr(0, colon)), std::string(arg.substr(colon + 1))};
  return true;
}

// Why 127.0.0.1:`port` cannot be listened on, found by trying it as the server would.
std::string bindProblem(int port) {
  // The socket is closed before returning, so the port is not held; an empty result means the
  // trial bind and listen worked, and the caller then prints no reason.
  int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return std::strerror(errno);
  int yes = 1;
  ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string why;
  if (::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(sock, 1) != 0) {
    // errno is read here, before close can change it.
    why = errno == EADDRINUSE ? "address already in use" : std::strerror(errno);
  }
  ::close(sock);
  return why;
}

// Accepts only a whole decimal number from 0 to 1000000000, so the cast to int cannot overflow;
// "", "12x" and "-3" are refused.
bool parseInt(const char* s, int& out) {
  char* end = nullptr;
  long v = std::strtol(s, &end, 10);
  if (end == s || *end != '\0' || v < 0 || v > 1000000000) return false;
  out = static_cast<int>(v);
  return true;
}

// "25ms", "2s" or a plain number of milliseconds, up to a minute.
bool parseDuration(const char* s, int& out_ms) {
  std::string_view text(s);
  int scale = 1;
  // "ms" is tried before "s" because "25ms" also ends in "s". The limit scales with the unit:
  // "60s" gives 60000, "61s" is refused since 61 > 60000 / 1000, and a bare "60000" means
  // milliseconds.
  if (text.ends_with("ms")) {
    text.remove_suffix(2);
  } else if (text.ends_with("s")) {
    text.remove_suffix(1);
    scale = 1000;
  }
  std::string digits(text);
  int v = 0;
  if (!parseInt(digits.c_str(), v) || v > 60000 / scale) return false;
  out_ms = v * scale;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  emulator::Options opts;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    // Consumes the next argument by advancing i, so the loop skips it; a flag at the end with no
    // value exits with status 2.
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "tessary-emulator: %s needs a value\n%s", argv[i], kUsage);
        std::exit(2);
      }
      return argv[++i];
    };
    std::pair<std::string, std::string> pair;
    bool ok = true;
    if (a == "--port") {
      // 0 is accepted and makes Bind pick a free port, which is printed below.
      ok = parseInt(value(), opts.port) && opts.port <= 65535;
    } else if (a == "--data-dir") {
      opts.data_dir = value();
    } else if (a == "--user") {
      ok = splitPair(value(), pair);
      if (ok) opts.users.push_back(pair);
    } else if (a == "--api-key") {
      ok = splitPair(value(), pair);
      if (ok) opts.api_keys.push_back(pair);
    } else if (a == "--access-token-ttl") {
      ok = parseInt(value(), opts.access_token_ttl_seconds) && opts.access_token_ttl_seconds > 0;
    } else if (a == "--digest-algorithm") {
      opts.digest_algorithm = value();
    } else if (a == "--groups-page-size") {
      ok = parseInt(value(), opts.groups_page_size) && opts.groups_page_size > 0;
    } else if (a == "--latency") {
      ok = parseDuration(value(), opts.latency_ms);
    } else if (a == "--test-hooks") {
      opts.test_hooks = true;
    } else if (a == "--version") {
      // --version and --help end the run at once, even when later arguments would be invalid.
      std::printf("tessary-emulator %.*s\n", static_cast<int>(tessary::build::Version.size()),
                  tessary::build::Version.data());
      return 0;
    } else if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      std::fprintf(stderr, "tessary-emulator: unknown argument %s\n%s", argv[i], kUsage);
      return 2;
    }
    // The value is not echoed: it may be a password.
    if (!ok) {
      std::fprintf(stderr, "tessary-emulator: invalid value for %.*s\n", static_cast<int>(a.size()),
                   a.data());
      return 2;
    }
  }

  // Signals are taken by one thread so that stopping the server happens outside a handler.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // Blocked before the Server and the waiter exist, so threads started later inherit the mask and
  // SIGINT and SIGTERM reach only sigwait; SIGPIPE is ignored so a client that hangs up mid-answer
  // fails a write instead of ending the process.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);

  emulator::Server server(opts);
  std::string error;
  bool loaded = false;
  try {
    loaded = server.Load(&error);
  } catch (const std::exception& e) {
    // A hand-written config.json with a member of the wrong type.
    error = std::string("invalid configuration: ") + e.what();
  }
  if (!loaded) {
    std::fprintf(stderr, "tessary-emulator: %s\n", error.c_str());
    return 1;
  }
  int port = server.Bind();
  if (port <= 0) {
    // Bind gives no reason, so the same address is tried again to report one.
    std::string why = bindProblem(opts.port);
    std::fprintf(stderr, "tessary-emulator: cannot listen on 127.0.0.1:%d%s%s\n", opts.port,
                 why.empty() ? "" : ": ", why.c_str());
    return 1;
  }
  std::printf("listening on http://127.0.0.1:%d\n", port);
  // Flushed because stdout to a pipe is block-buffered, and a process waiting for this line would
  // otherwise not see it.
  std::fflush(stdout);

  std::thread waiter([&] {
    int sig = 0;
    sigwait(&set, &sig);
    // Stop makes the Run call below return.
    server.Stop();
  });
  server.Run();
  // Run can also end without a signal (a listener failure); wake the waiter so it can be joined.
  pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  return 0;
}
