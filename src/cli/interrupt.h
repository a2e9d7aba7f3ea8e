#pragma once
// Turns Ctrl-C (and SIGTERM) into cancellation of a command's context. While a watcher lives,
// neither signal ends the process: the running operation sees its context cancelled and fails, and the
// command reports that failure like any other.
#include <thread>

#include "base/context.h"

namespace tessary::cli {

class InterruptWatcher {
 public:
  // Subscribes to SIGINT and SIGTERM and starts the background thread that cancels `ctx` on an interrupt.
  explicit InterruptWatcher(Context ctx);
  // Stops the thread and restores the previous dispositions.
  ~InterruptWatcher();
  InterruptWatcher(const InterruptWatcher&) = delete;
  InterruptWatcher& operator=(const InterruptWatcher&) = delete;

 private:
  Context ctx_;
  int pipe_[2] = {-1, -1};  // the signal handler writes here (self-pipe)
  int stop_[2] = {-1, -1};  // the destructor writes here to end the thread
  std::thread thread_;
  bool installed_ = false;
};

}  // namespace tessary::cli
