#pragma once
// Small helpers the benchmark programs share: timing, medians, peak memory, running commands and
// a throwaway emulator with a signed-in profile.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace bench {

double Seconds(std::chrono::steady_clock::duration d);
double Median(std::vector<double> v);

// Times one run of `fn`, in seconds.
template <class F>
double Time(F&& fn) {
  auto t0 = std::chrono::steady_clock::now();
  fn();
  return Seconds(std::chrono::steady_clock::now() - t0);
}

// VmHWM of this process in KiB.
long SelfPeakKiB();

// Runs `cmd` through the shell; false when it fails.
bool Run(const std::string& cmd);

struct Measured {
  double seconds = 0;
  long peak_kib = -1;
  bool ok = false;
};
// Runs `cmd` under /usr/bin/time and reports its wall time and peak resident memory.
Measured RunMeasured(const std::string& cmd);

// A fresh temporary directory under /tmp.
std::string TempDir(const std::string& prefix);

// tessary-emulator on a free port with a data directory in `dir`, and a profile under `dir`
// signed in to it. Env() gives the environment prefix for tessary commands. The emulator is the
// one of the build, or the binary TESSARY_BENCH_EMULATOR names (to compare two builds).
class Emulator {
 public:
  // `latencyMs`: passed on as --latency, so that every answer comes that much later.
  Emulator(const std::string& buildDir, const std::string& dir, int latencyMs = 0);
  ~Emulator();
  bool ok() const { return pid_ > 0 && loggedIn_; }
  // "HOME=... XDG_CONFIG_HOME=... XDG_CACHE_HOME=... TESSARY_CLI_MANIFEST_URL=... "
  std::string Env() const;
  // The tessary binary followed by the address flags.
  std::string Tool() const;
  // The CPU time (user and system) the emulator process has used so far, in seconds.
  double CPUSeconds() const;

 private:
  std::string buildDir_, dir_, url_;
  pid_t pid_ = -1;
  bool loggedIn_ = false;
};

}  // namespace bench
