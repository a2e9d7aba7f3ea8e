#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "base/strings.h"
#include "terminal/ui.h"

extern char** environ;

namespace tessary::terminal {

namespace {

#if defined(__APPLE__)
constexpr std::string_view kOpener = "open";
#else
constexpr std::string_view kOpener = "xdg-open";
#endif

// The opener's path from PATH. Empty entries (the current directory) are skipped so that a file
// dropped into the working directory is never run in its place.
Result<std::string> LookPath(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "";
  while (true) {
    size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    if (!dir.empty()) {
      std::string candidate = std::string(dir) + "/" + std::string(name);
      struct stat st {};
      if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return Fail(Errorf("exec: %q: executable file not found in $PATH", std::string(name)));
}

bool isLoopbackHost(const std::string& host) {
  if (host == "localhost" || host == "[::1]") return true;
  // 127.0.0.0/8 written as four decimal parts.
  std::string_view rest = host;
  for (int part = 0; part < 4; ++part) {
    std::size_t n = 0;
    while (n < rest.size() && n < 3 && rest[n] >= '0' && rest[n] <= '9') ++n;
    if (n == 0 || std::stoi(std::string(rest.substr(0, n))) > 255) return false;
    if (part == 0 && rest.substr(0, n) != "127") return false;
    rest.remove_prefix(n);
    if (part < 3) {
      if (rest.empty() || rest.front() != '.') return false;
      rest.remove_prefix(1);
    }
  }
  return rest.empty();
}

// Only web pages go to the opener: an https address, or http on this machine (a service run
// locally). The opener would as readily show a local file, run a program given by path or hand
// another scheme to whatever claims it, and the address comes from a service.
bool isWebAddress(std::string_view url) {
  for (char c : url) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  std::size_t sep = url.find("://");
  if (sep == std::string_view::npos) return false;
  std::string scheme = AsciiLower(url.substr(0, sep));
  if (scheme != "https" && scheme != "http") return false;
  std::string_view authority = url.substr(sep + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string host;
  if (authority.starts_with('[')) {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = std::string(authority.substr(0, close + 1));
  } else {
    host = std::string(authority.substr(0, authority.find(':')));
  }
  if (host.empty() || host == "[]") return false;
  return scheme == "https" || isLoopbackHost(AsciiLower(host));
}

}  // namespace

Result<void> UI::OpenBrowser(std::string_view url) {
  if (!isWebAddress(url)) {
    return Fail(
        Errorf("cannot open %q in a browser: only https addresses, or http ones on this machine, are opened",
               std::string(url)));
  }
  auto program = LookPath(kOpener);
  if (!program) return Fail(program.error());
  std::string arg0(kOpener);
  std::string arg1(url);
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t pid = 0;
  // posix_spawn rather than fork: other threads (spinner, telemetry) may hold locks.
  if (int rc = posix_spawn(&pid, program->c_str(), nullptr, nullptr, argv, environ); rc != 0) {
    return Fail(Errorf("fork/exec %s: %s", *program, std::strerror(rc)));
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Fail(Errorf("wait for %s: %s", *program, std::strerror(errno)));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
    return Fail(Errorf("exit status %d", WEXITSTATUS(status)));
  if (WIFSIGNALED(status)) return Fail(Errorf("signal: %s", strsignal(WTERMSIG(status))));
  return {};
}

}  // namespace tessary::terminal
