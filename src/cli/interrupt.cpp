#include "cli/interrupt.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <iterator>

namespace tessary::cli {
namespace {

// A signal handler can only reach the watcher through a static; it holds the write end of the
// self-pipe of the one watcher alive (-1 when none).
std::atomic<int> g_signal_fd{-1};
// Ctrl-C, and the polite request to stop that service managers and `kill` send: both cancel the
// command, so that it ends through its own failure path (temporary files removed, the profile
// never left half-saved).
constexpr int kSignals[] = {SIGINT, SIGTERM};
struct sigaction g_previous[std::size(kSignals)];

extern "C" void onInterrupt(int) {
  int saved = errno;
  int fd = g_signal_fd.load();
  if (fd >= 0) {
    char b = 1;
    // A full pipe already holds a pending interrupt; dropping this one is what we want.
    (void)!write(fd, &b, 1);
  }
  errno = saved;
}

}  // namespace

InterruptWatcher::InterruptWatcher(Context ctx) : ctx_(std::move(ctx)) {
  if (pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0 || pipe2(stop_, O_CLOEXEC) != 0) return;
  g_signal_fd.store(pipe_[1]);
  struct sigaction sa {};
  sa.sa_handler = onInterrupt;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  installed_ = true;
  for (std::size_t i = 0; i < std::size(kSignals); ++i)
    installed_ = sigaction(kSignals[i], &sa, &g_previous[i]) == 0 && installed_;

  thread_ = std::thread([this] {
    pollfd fds[2] = {{pipe_[0], POLLIN, 0}, {stop_[0], POLLIN, 0}};
    while (true) {
      int rc = poll(fds, 2, -1);
      if (rc < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      if (fds[0].revents != 0) {
        char buf[16];
        while (read(pipe_[0], buf, sizeof buf) > 0) {
        }
        ctx_.Cancel();
      }
    }
  });
}

InterruptWatcher::~InterruptWatcher() {
  if (installed_) {
    for (std::size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
  }
  g_signal_fd.store(-1);
  if (thread_.joinable()) {
    char b = 1;
    (void)!write(stop_[1], &b, 1);
    thread_.join();
  }
  for (int fd : {pipe_[0], pipe_[1], stop_[0], stop_[1]})
    if (fd >= 0) close(fd);
}

}  // namespace tessary::cli
