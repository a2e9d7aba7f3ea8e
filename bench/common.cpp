/*
 * Shared benchmark helpers: converting durations to seconds, taking a median, reading this
 * process's peak resident memory from /proc, running shell commands (plain or under /usr/bin/time)
 * and making scratch directories. Emulator forks the emulator binary with its stdout on a pipe and
 * blocks until the first line gives the listening address. It then signs a profile in under its
 * directory. Env() and Tool() build the command prefix that points the tessary CLI at that
 * address, so they are only meaningful once the constructor has read a URL. The destructor stops
 * the child with SIGTERM and reaps it.
 */
#include "common.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace bench {

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  // For an even count this picks the upper middle value, e.g. {1,2,3,4} gives 3, not 2.5.
  return v[v.size() / 2];
}

long SelfPeakKiB() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    // VmHWM is the resident-memory high-water mark; kib stays -1 when no such line exists.
    if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
  }
  std::fclose(f);
  return kib;
}

bool Run(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

Measured RunMeasured(const std::string& cmd) {
  std::string dir = TempDir("bench-time");
  std::string out = dir + "/time", script = dir + "/cmd.sh";
  // The command goes into a script so its own quotes never clash with the single quotes around the
  // paths below.
  std::ofstream(script) << cmd << "\n";
  Measured m;
  auto t0 = std::chrono::steady_clock::now();
  // time -f '%M' writes the child's maximum resident size in KiB to `out`; the measured wall time
  // also covers starting time and sh.
  m.ok = Run("/usr/bin/time -f '%M' -o '" + out + "' sh '" + script + "' >/dev/null 2>&1");
  m.seconds = Seconds(std::chrono::steady_clock::now() - t0);
  // If the time file is missing or unreadable, peak_kib keeps its default of -1.
  std::ifstream in(out);
  in >> m.peak_kib;
  std::filesystem::remove_all(dir);
  return m;
}

std::string TempDir(const std::string& prefix) {
  std::string tmpl = "/tmp/" + prefix + ".XXXXXX";
  // mkdtemp replaces the XXXXXX in place, hence the writable data(); failure aborts instead of
  // returning.
  if (mkdtemp(tmpl.data()) == nullptr) std::abort();
  return tmpl;
}

Emulator::Emulator(const std::string& buildDir, const std::string& dir, int latencyMs)
    : buildDir_(buildDir), dir_(dir) {
  int fds[2];
  // With no pipe, pid_ stays -1 and ok() is false.
  if (pipe(fds) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    const char* other = std::getenv("TESSARY_BENCH_EMULATOR");
    std::string bin = other != nullptr && *other != '\0' ? other : buildDir_ + "/tessary-emulator";
    std::string data = dir_ + "/emulator";
    std::string latency = std::to_string(latencyMs) + "ms";
    execl(bin.c_str(), bin.c_str(), "--port", "0", "--data-dir", data.c_str(), "--api-key",
          "bench-public:bench-private-key", "--latency", latency.c_str(), static_cast<char*>(nullptr));
    // Reached only if execl fails; _exit skips the forked copy's atexit handlers and stdio
    // flushing.
    _exit(127);
  }
  // The parent closes its write end so read hits end-of-file if the child dies before printing.
  close(fds[1]);
  std::string line;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
  close(fds[0]);
  const std::string prefix = "listening on ";
  // Without the expected first line, url_ stays empty and loggedIn_ false, but the child is still
  // killed by the destructor.
  if (line.rfind(prefix, 0) != 0) return;
  url_ = line.substr(prefix.size());
  loggedIn_ =
      Run(Env() + Tool() + " login --api-key bench-public --private-api-key bench-private-key >/dev/null");
}

Emulator::~Emulator() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

std::string Emulator::Env() const {
  return "HOME='" + dir_ + "' XDG_CONFIG_HOME='" + dir_ + "/config' XDG_CACHE_HOME='" + dir_ +
         "/cache' TESSARY_CLI_MANIFEST_URL='" + url_ + "/tessary-cli/versions/cloud-prod/MANIFEST' ";
}

double Emulator::CPUSeconds() const {
  std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The fields after the command name, which is in parentheses and may hold spaces.
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  // Fields after ") " are numbered from 3; 14 and 15 are user and system time in clock ticks, e.g.
  // 250 ticks at 100 ticks per second gives 2.5 s.
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i >= 14) ticks += std::stod(field);
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::string Emulator::Tool() const {
  return "'" + buildDir_ + "/tessary' --tessary-url " + url_ + " --vellor-url " + url_;
}

}  // namespace bench
