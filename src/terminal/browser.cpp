#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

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
      struct stat st{};
      if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return Fail(Errorf("exec: %q: executable file not found in $PATH", std::string(name)));
}

}  // namespace

Result<void> UI::OpenBrowser(std::string_view url) {
  if (url.empty() || url.front() == '-') {
    return Fail(Errorf("cannot open %q in a browser: not a web address", std::string(url)));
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
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) return Fail(Errorf("exit status %d", WEXITSTATUS(status)));
  if (WIFSIGNALED(status)) return Fail(Errorf("signal: %s", strsignal(WTERMSIG(status))));
  return {};
}

}  // namespace tessary::terminal
