/*
 * Starts the emulator binary as a child process, waits for it to report its port, and drives it
 * afterwards through HTTP calls to its /__emulator control paths. The constructor resolves the
 * binary and prepares a data directory, merges the options into that directory's config.json, and
 * then forks and execs. The child is told to listen on port 0, and the port it prints is read from
 * a pipe on its stdout. Stop, Kill and Restart act on the stored pid; the destructor stops the
 * process and deletes the data directory only if it was created here.
 */
#include "support/emulator.h"

#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace tessary::testing {

namespace {

// The port number follows this prefix directly and runs to the end of its line.
constexpr std::string_view kListeningPrefix = "listening on http://127.0.0.1:";

std::string makeTempDir() {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR is treated like an unset one; mkdtemp replaces the six X's in place.
  std::string tmpl = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tessary-emulator-XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) return "";
  return tmpl;
}

bool writeConfig(const std::string& dir, const EmulatorOptions& o) {
  std::filesystem::path path = std::filesystem::path(dir) / "config.json";
  // Keep a configuration that is already there (a restart, or a data directory a test prepared)
  // and only add what the options give.
  nlohmann::json cfg = nlohmann::json::object();
  if (std::ifstream in(path); in) {
    cfg = nlohmann::json::parse(in, nullptr, false);
    // An unparsable file or a non-object is dropped and replaced by an empty object, so the
    // options below still get written.
    if (cfg.is_discarded() || !cfg.is_object()) cfg = nlohmann::json::object();
  }
  // push_back on a missing member creates the array, and on an existing one appends. A prepared
  // directory that already lists a user therefore keeps it alongside the new ones.
  for (const auto& u : o.users) cfg["users"].push_back({{"username", u.username}, {"password", u.password}});
  for (const auto& k : o.api_keys) {
    cfg["api_keys"].push_back({{"public_key", k.public_key}, {"private_key", k.private_key}});
  }
  for (const auto& [id, name] : o.groups) cfg["groups"].push_back({{"id", id}, {"name", name}});
  if (o.config.is_object()) {
    // Top-level members of o.config replace whole members, including users, api_keys or groups
    // built above.
    for (const auto& [key, value] : o.config.items()) cfg[key] = value;
  }
  // O_TRUNC overwrites the old file; mode 0600 only applies when the file is created.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  std::string text = cfg.dump(2);
  // A short write counts as failure, because a truncated config.json would not parse.
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

}  // namespace

Emulator::Emulator(EmulatorOptions options, std::string binary)
    : options_(std::move(options)), binary_(std::move(binary)) {
  if (binary_.empty()) {
    if (const char* env = std::getenv("TESSARY_EMULATOR_BIN")) binary_ = env;
  }
  if (binary_.empty()) {
    // With an error set and start() never called, pid_ stays -1 and Running() is false.
    error_ = "no emulator binary (TESSARY_EMULATOR_BIN is not set)";
    return;
  }
  data_dir_ = options_.data_dir;
  if (data_dir_.empty()) {
    data_dir_ = makeTempDir();
    own_data_dir_ = true;
    if (data_dir_.empty()) {
      error_ = "cannot create a temporary data directory";
      return;
    }
  } else {
    std::error_code ec;
    // Failure here is ignored on purpose: writeConfig then fails and reports the path.
    std::filesystem::create_directories(data_dir_, ec);
  }
  if (!writeConfig(data_dir_, options_)) {
    error_ = "cannot write " + data_dir_ + "/config.json";
    return;
  }
  start();
}

Emulator::~Emulator() {
  Stop();
  // A data directory passed in by the test is never removed, only one made by makeTempDir.
  if (own_data_dir_ && !data_dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(data_dir_, ec);
  }
}

std::string Emulator::BaseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

bool Emulator::start() {
  // Port 0 lets the operating system pick a free port, which the child then prints.
  std::vector<std::string> args = {binary_, "--port", "0", "--data-dir", data_dir_};
  if (options_.test_hooks) args.push_back("--test-hooks");
  if (options_.access_token_ttl_seconds > 0) {
    args.push_back("--access-token-ttl");
    args.push_back(std::to_string(options_.access_token_ttl_seconds));
  }
  if (!options_.digest_algorithm.empty()) {
    args.push_back("--digest-algorithm");
    args.push_back(options_.digest_algorithm);
  }
  if (options_.groups_page_size > 0) {
    args.push_back("--groups-page-size");
    args.push_back(std::to_string(options_.groups_page_size));
  }
  for (const auto& a : options_.extra_args) args.push_back(a);

  // Built before fork: the child of a threaded process may only make async-signal-safe calls.
  std::vector<char*> argv;
  // The pointers point into args, which stays alive until execv or _exit.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int fds[2];
  // Close-on-exec keeps both pipe ends out of the exec'd program. dup2 gives the new stdout
  // descriptor no such flag, so stdout alone survives.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error_ = "pipe failed";
    return false;
  }
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    error_ = "fork failed";
    return false;
  }
  if (pid == 0) {
    // A test program that crashes or is killed never runs the destructor; the emulator must not
    // outlive it, serving a deleted data directory and holding the program's output open.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
    dup2(fds[1], STDOUT_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  ::close(fds[1]);
  stdout_fd_ = fds[0];
  pid_ = pid;

  // Read what it prints until the line with the port, for at most 20 seconds.
  std::string printed;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{stdout_fd_, POLLIN, 0};
    if (poll(&p, 1, 100) > 0) {
      char buf[512];
      ssize_t n = ::read(stdout_fd_, buf, sizeof buf);
      // A read of 0 means every writer closed the pipe, usually because the child exited, so
      // waiting longer is pointless.
      if (n <= 0) break;
      printed.append(buf, static_cast<std::size_t>(n));
      auto at = printed.find(kListeningPrefix);
      if (at != std::string::npos) {
        auto end = printed.find('\n', at);
        if (end != std::string::npos) {
          // For the prefix followed by "41235\n", the substring is "41235" and port_ becomes
          // 41235. If atoi yields 0, reading continues.
          port_ = std::atoi(
              printed.substr(at + kListeningPrefix.size(), end - at - kListeningPrefix.size()).c_str());
          if (port_ > 0) return true;
        }
      }
    }
    int status = 0;
    // Catches a child that exited while keeping output pending; pid_ is cleared so Stop does not
    // signal a reaped pid.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      break;
    }
  }
  error_ = "the emulator did not start; it printed: " + printed;
  // Stop kills a child that is still running and closes the pipe, so Running() is false
  // afterwards.
  Stop();
  return false;
}

void Emulator::Stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    // Waits up to 100 × 50 ms, that is 5 seconds, for SIGTERM to work before falling back to
    // SIGKILL and a blocking wait.
    for (int i = 0; i < 100; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }
  if (stdout_fd_ >= 0) {
    ::close(stdout_fd_);
    stdout_fd_ = -1;
  }
  // Clearing the port makes BaseURL stale until the next start.
  port_ = 0;
}

void Emulator::Kill() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  // After the kill, Stop only closes the pipe and resets the port.
  Stop();
}

bool Emulator::Restart() {
  Stop();
  error_.clear();
  // config.json is not rewritten, and --port 0 gives a new port, so clients must reread BaseURL().
  return start();
}

bool Emulator::control(const std::string& method, const std::string& path, const nlohmann::json& body,
                       nlohmann::json* out) {
  if (!Running()) return false;
  httplib::Client cli("127.0.0.1", port_);
  cli.set_connection_timeout(5);
  cli.set_read_timeout(30);
  // Any method other than GET or DELETE is sent as a POST carrying the JSON body.
  httplib::Result res = method == "GET"      ? cli.Get(path.c_str())
                        : method == "DELETE" ? cli.Delete(path.c_str())
                                             : cli.Post(path.c_str(), body.dump(), "application/json");
  // Only 200 counts as success; a control reply with a body that cannot be parsed is a failure
  // too.
  if (!res || res->status != 200) return false;
  if (out != nullptr) {
    *out = nlohmann::json::parse(res->body, nullptr, false);
    if (out->is_discarded()) return false;
  }
  return true;
}

bool Emulator::FailNext(const std::string& method, const std::string& path, int status,
                        const std::string& body, const std::string& content_type, int times) {
  return control("POST", "/__emulator/rules",
                 {{"method", method},
                  {"path", path},
                  {"status", status},
                  {"body", body},
                  {"content_type", content_type},
                  {"times", times}},
                 nullptr);
}

bool Emulator::FailEvery(const std::string& method, const std::string& path, int every, int times, int status,
                         const std::string& body) {
  return control("POST", "/__emulator/rules",
                 {{"method", method},
                  {"path", path},
                  {"status", status},
                  {"body", body},
                  {"content_type", "application/json"},
                  {"times", times},
                  {"every", every}},
                 nullptr);
}

bool Emulator::DelayNext(const std::string& method, const std::string& path, int delay_ms, int times) {
  return control("POST", "/__emulator/rules",
                 {{"method", method}, {"path", path}, {"delay_ms", delay_ms}, {"times", times}}, nullptr);
}

bool Emulator::ExpireTokens(bool refresh_tokens_too) {
  return control("POST", "/__emulator/expire_tokens", {{"refresh_tokens", refresh_tokens_too}}, nullptr);
}

nlohmann::json Emulator::Requests() {
  nlohmann::json out;
  // A failed call yields an empty array, so callers can iterate without checking.
  if (!control("GET", "/__emulator/requests", nullptr, &out)) return nlohmann::json::array();
  return out;
}

bool Emulator::ClearRequests() { return control("DELETE", "/__emulator/requests", nullptr, nullptr); }

nlohmann::json Emulator::State() {
  nlohmann::json out;
  if (!control("GET", "/__emulator/state", nullptr, &out)) return nlohmann::json::object();
  return out;
}

bool Emulator::FailNextDeployment(const std::string& message) {
  return control("POST", "/__emulator/fail_next_deployment", {{"message", message}}, nullptr);
}

bool Emulator::FailNextDependencies(const std::string& message) {
  return control("POST", "/__emulator/fail_next_dependencies", {{"message", message}}, nullptr);
}

bool Emulator::RejectNextDiff(const std::string& message) {
  return control("POST", "/__emulator/reject_next_diff", {{"message", message}}, nullptr);
}

bool Emulator::SetAutomaticDeployment(const std::string& app_id, bool enabled) {
  return control("POST", "/__emulator/automatic_deployment", {{"app_id", app_id}, {"enabled", enabled}},
                 nullptr);
}

// Secrets, access list and logs

bool Emulator::AppendLogs(const std::string& app_id, const nlohmann::json& entries) {
  return control("POST", "/__emulator/logs", {{"app_id", app_id}, {"entries", entries}}, nullptr);
}

bool Emulator::SecretHolds(const std::string& app_id, const std::string& name, const std::string& value) {
  nlohmann::json out;
  if (!control("POST", "/__emulator/secret_matches", {{"app_id", app_id}, {"name", name}, {"value", value}},
               &out)) {
    return false;
  }
  // A reply without "matches" counts as false.
  return out.value("matches", false);
}

// App users and functions

nlohmann::json Emulator::SeedUsers(const std::string& app_id, const nlohmann::json& users) {
  nlohmann::json out;
  if (!control("POST", "/__emulator/users", {{"app_id", app_id}, {"users", users}}, &out))
    return nlohmann::json::array();
  return out;
}

bool Emulator::SetPendingUsers(const std::string& app_id, const nlohmann::json& records) {
  return control("POST", "/__emulator/pending_users", {{"app_id", app_id}, {"records", records}}, nullptr);
}

bool Emulator::SetSchemas(const std::string& app_id, const nlohmann::json& schemas) {
  return control("POST", "/__emulator/schemas", nlohmann::json{{"app_id", app_id}, {"schemas", schemas}},
                 nullptr);
}

}  // namespace tessary::testing
