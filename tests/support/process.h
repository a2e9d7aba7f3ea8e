#pragma once
// Runs a program as a child process (fork and exec, no shell) and captures what it prints, for
// end-to-end tests of the real binaries.
#include <chrono>
#include <csignal>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tessary::testing {

struct ProcessOptions {
  // Arguments after the program name.
  std::vector<std::string> args;
  // Variables set for the child on top of this process's environment (or instead of it when
  // clear_env is set). Tests set HOME, XDG_CONFIG_HOME and XDG_CACHE_HOME here. The tool's
  // styling, tracking, profile, tracing, proxy, CA and API key variables are never inherited.
  std::map<std::string, std::string> env;
  // Variables removed from the inherited environment.
  std::vector<std::string> unset_env;
  bool clear_env = false;
  // Working directory of the child; empty keeps this process's.
  std::string cwd;
  // Written to the child's standard input, which is then closed.
  std::string stdin_text;
  // The child is killed (SIGKILL) when it runs longer than this.
  std::chrono::milliseconds timeout{60000};
  // When set, this signal is sent to the child once `signal_after` has passed (e.g. SIGINT to
  // check Ctrl-C handling).
  std::optional<int> send_signal;
  std::chrono::milliseconds signal_after{0};
  // When set, the signal also waits until this returns true (asked every few milliseconds), so
  // that a test can signal once the child has reached a known point.
  std::function<bool()> signal_when;
};

struct ProcessResult {
  // The exit status, or -1 when the child ended by a signal.
  int exit_code = -1;
  // The signal that ended the child, or 0.
  int term_signal = 0;
  bool timed_out = false;
  std::string out;
  std::string err;
  // Set when the child could not be started at all.
  std::string start_error;
};

// Runs `program` (a path) with `options` and waits for it to end.
ProcessResult RunProcess(const std::string& program, const ProcessOptions& options = {});

// A fresh temporary directory, removed with everything in it on destruction unless the test
// failed (then it is kept and its path printed, to look at what the run left).
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }
  // Path() joined with `rel`.
  std::string Join(const std::string& rel) const;

 private:
  std::string path_;
};

// Reads a whole file; nullopt when it cannot be read.
std::optional<std::string> ReadFile(const std::string& path);
// Writes a whole file, creating parent directories; false on failure.
bool WriteFile(const std::string& path, const std::string& content);

}  // namespace tessary::testing
