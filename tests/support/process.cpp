/*
 * Starts a program with fork and execve and feeds it standard input. It collects standard output
 * and error through non-blocking pipes in a single poll loop, then reaps the child. The loop
 * enforces the timeout and sends the optional signal once its time and condition are met. The
 * environment is built in a fixed order: inherited variables, then removals, then overrides.
 * TempDir, ReadFile and WriteFile are small file helpers for the same tests.
 */
#include "process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

extern char** environ;

namespace tessary::testing {
namespace {

using Clock = std::chrono::steady_clock;

// A sorted map lets later steps overwrite earlier ones. An `env` entry therefore wins even over a
// name stripped below, and the output comes out sorted by name.
std::vector<std::string> childEnvironment(const ProcessOptions& o) {
  std::map<std::string, std::string> vars;
  if (!o.clear_env) {
    // Entries without '=' are skipped.
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
      std::string kv(*e);
      auto eq = kv.find('=');
      if (eq == std::string::npos) continue;
      vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
  }
  // Variables that change what the tool prints or where it connects are never taken from the
  // shell that runs the tests: a test that wants one sets it in `env`.
  for (const char* name :
       {"NO_COLOR", "DO_NOT_TRACK", "TESSARY_PROFILE", "TESSARY_DEBUG", "HTTP_PROXY", "http_proxy",
        "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy", "ALL_PROXY", "all_proxy", "SSL_CERT_FILE",
        "SSL_CERT_DIR", "TESSARY_API_KEY", "TESSARY_PRIVATE_API_KEY", "TESSARY_HOSTING_CONCURRENCY"}) {
    vars.erase(name);
  }
  // Removals run before `env` is applied, so a name in both unset_env and env ends up set.
  for (const auto& name : o.unset_env) vars.erase(name);
  for (const auto& [k, v] : o.env) vars[k] = v;
  std::vector<std::string> out;
  out.reserve(vars.size());
  for (const auto& [k, v] : vars) out.push_back(k + "=" + v);
  return out;
}

// Non-blocking descriptors let one loop serve all three pipes. A child blocked on a full output
// pipe could otherwise deadlock a parent blocked on writing its input.
void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

ProcessResult RunProcess(const std::string& program, const ProcessOptions& options) {
  ProcessResult result;

  // Everything the child needs is prepared before fork: only async-signal-safe calls may run
  // between fork and exec.
  std::vector<std::string> args{program};
  args.insert(args.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  // argv and envp point into `args` and `env`, which stay alive in the parent's memory that the
  // child inherits until execve.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = childEnvironment(options);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int in_pipe[2], out_pipe[2], err_pipe[2], exec_pipe[2];
  // O_CLOEXEC closes the original pipe ends at exec, while dup2 gives descriptors 0, 1 and 2
  // copies without that flag.
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0 ||
      pipe2(exec_pipe, O_CLOEXEC) != 0) {
    result.start_error = std::string("pipe: ") + std::strerror(errno);
    return result;
  }

  pid_t pid = fork();
  if (pid < 0) {
    result.start_error = std::string("fork: ") + std::strerror(errno);
    return result;
  }
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) {
      int e = errno;
      (void)!write(exec_pipe[1], &e, sizeof e);
      // _exit skips the parent's atexit handlers and stdio buffers that the child inherited.
      _exit(127);
    }
    execve(program.c_str(), argv.data(), envp.data());
    int e = errno;
    (void)!write(exec_pipe[1], &e, sizeof e);
    _exit(127);
  }

  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  close(exec_pipe[1]);

  // exec_pipe closes on a successful exec; otherwise it carries the errno.
  int exec_errno = 0;
  // A successful exec closes the write end, so read returns 0. A failed chdir or execve sends its
  // errno first, and that errno becomes start_error.
  if (read(exec_pipe[0], &exec_errno, sizeof exec_errno) == sizeof exec_errno) {
    result.start_error = std::string("exec ") + program + ": " + std::strerror(exec_errno);
  }
  close(exec_pipe[0]);

  setNonBlocking(in_pipe[1]);
  setNonBlocking(out_pipe[0]);
  setNonBlocking(err_pipe[0]);

  size_t in_written = 0;
  int in_fd = in_pipe[1];
  // Empty input is closed at once, so the child sees end of input immediately.
  if (options.stdin_text.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  int out_fd = out_pipe[0], err_fd = err_pipe[0];
  const auto start = Clock::now();
  bool signal_sent = false;

  while (out_fd >= 0 || err_fd >= 0) {
    auto now = Clock::now();
    // The timeout ends the loop with SIGKILL; the waitpid below still reaps the child, which then
    // reports SIGKILL in term_signal.
    if (now - start > options.timeout) {
      kill(pid, SIGKILL);
      result.timed_out = true;
      break;
    }
    // The signal goes out at most once; signal_when is asked on each pass, roughly every 20 ms.
    if (options.send_signal && !signal_sent && now - start >= options.signal_after &&
        (!options.signal_when || options.signal_when())) {
      kill(pid, *options.send_signal);
      signal_sent = true;
    }
    std::vector<pollfd> fds;
    if (in_fd >= 0) fds.push_back({in_fd, POLLOUT, 0});
    if (out_fd >= 0) fds.push_back({out_fd, POLLIN, 0});
    if (err_fd >= 0) fds.push_back({err_fd, POLLIN, 0});
    // The 20 ms limit lets the timeout and signal checks run even while the child prints nothing.
    int rc = poll(fds.data(), fds.size(), 20);
    if (rc < 0 && errno != EINTR) break;
    for (const auto& p : fds) {
      if (p.revents == 0) continue;
      if (p.fd == in_fd) {
        ssize_t n =
            write(in_fd, options.stdin_text.data() + in_written, options.stdin_text.size() - in_written);
        if (n > 0) in_written += static_cast<size_t>(n);
        // A write error other than EAGAIN, such as a child that closed its input, counts all input
        // as written.
        if (n < 0 && errno != EAGAIN) in_written = options.stdin_text.size();
        if (in_written >= options.stdin_text.size()) {
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      char buf[8192];
      // Either output descriptor closes on end of file or on a real error; the loop ends when both
      // are closed.
      ssize_t n = read(p.fd, buf, sizeof buf);
      if (n > 0) {
        (p.fd == out_fd ? result.out : result.err).append(buf, static_cast<size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        close(p.fd);
        (p.fd == out_fd ? out_fd : err_fd) = -1;
      }
    }
  }
  if (in_fd >= 0) close(in_fd);
  if (out_fd >= 0) close(out_fd);
  if (err_fd >= 0) close(err_fd);

  int status = 0;
  // Waiting is retried on EINTR; exit_code stays -1 when the child died by a signal.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.term_signal = WTERMSIG(status);
  }
  return result;
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tessary-test-XXXXXX").string();
  // mkdtemp fills the Xs in place, so `tmpl` becomes the created path.
  if (mkdtemp(tmpl.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
  }
  path_ = tmpl;
}

TempDir::~TempDir() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // The directory is kept only when a test is running and has already failed.
  if (info != nullptr && info->result() != nullptr && info->result()->Failed()) {
    std::cerr << "test data kept in " << path_ << "\n";
    return;
  }
  std::error_code ec;
  // The error_code overload keeps removal failures from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Join(const std::string& rel) const {
  return (std::filesystem::path(path_) / rel).string();
}

std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool WriteFile(const std::string& path, const std::string& content) {
  std::error_code ec;
  auto parent = std::filesystem::path(path).parent_path();
  // A failure to create directories is ignored here; the open below then fails and returns false.
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // Truncation replaces any old content. The stream state after writing reports whether all of it
  // was written.
  if (!out) return false;
  out << content;
  return static_cast<bool>(out);
}

}  // namespace tessary::testing
