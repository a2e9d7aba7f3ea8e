// Pull and push of a large app (the 7,000-file tree of config_tree) through the tool against the
// emulator: wall time and the client's peak resident memory, as medians.
//
//   transfer [runs]   (default 3)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common.h"

namespace fs = std::filesystem;

// Writes the app tree with the config_tree binary beside this one and starts an emulator from the
// build directory two levels above the executable. It then pushes the tree once, untimed, so the
// app exists. Each run pulls the app into a fresh directory under the temp base, pushes that
// pulled copy back without naming the remote, and deletes it. Times are kept per operation for the
// median, while peak memory keeps only the largest value. A run count that atoi reads as zero or
// less becomes one, and any failed step exits with status 1.
int main(int argc, char** argv) {
  int runs = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 3;
  fs::path self = fs::read_symlink("/proc/self/exe");
  std::string buildDir = self.parent_path().parent_path().string();
  std::string base = bench::TempDir("transfer_bench");
  std::string tree = base + "/app";
  if (!bench::Run("'" + (self.parent_path() / "config_tree").string() + "' --write-tree '" + tree + "'")) {
    std::fprintf(stderr, "could not write the tree\n");
    return 1;
  }
  bench::Emulator emu(buildDir, base + "/emu");
  if (!emu.ok()) {
    std::fprintf(stderr, "the emulator did not start or the login failed\n");
    return 1;
  }
  // The first push creates the app; later pushes find it unchanged.
  auto first =
      bench::RunMeasured(emu.Env() + emu.Tool() + " push --local '" + tree + "' --remote bench-app -y");
  if (!first.ok) {
    std::fprintf(stderr, "the first push failed\n");
    return 1;
  }
  std::vector<double> pullT, pushT;
  long pullPeak = 0, pushPeak = 0;
  for (int r = 0; r < runs; ++r) {
    std::string into = base + "/pulled" + std::to_string(r);
    auto pull = bench::RunMeasured("cd '" + base + "' && " + emu.Env() + emu.Tool() +
                                   " pull --remote bench-app --local '" + into + "' -y");
    auto push = bench::RunMeasured(emu.Env() + emu.Tool() + " push --local '" + into + "' -y");
    if (!pull.ok || !push.ok) {
      std::fprintf(stderr, "a pull or push failed\n");
      return 1;
    }
    pullT.push_back(pull.seconds);
    pushT.push_back(push.seconds);
    pullPeak = std::max(pullPeak, pull.peak_kib);
    pushPeak = std::max(pushPeak, push.peak_kib);
    fs::remove_all(into);
  }
  std::printf("app of about 7,000 files, %d runs each (medians; peak RSS is the largest seen)\n", runs);
  std::printf("first push (creates the app, deploys): %8.1f ms, peak RSS %ld KiB\n", first.seconds * 1e3,
              first.peak_kib);
  std::printf("pull into an empty directory:          %8.1f ms, peak RSS %ld KiB\n",
              bench::Median(pullT) * 1e3, pullPeak);
  std::printf("push with no change:                   %8.1f ms, peak RSS %ld KiB\n",
              bench::Median(pushT) * 1e3, pushPeak);
  fs::remove_all(base);
  return 0;
}
