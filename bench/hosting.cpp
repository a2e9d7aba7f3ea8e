// Hosting files: lists a tree of 10,000 files (about 200 MB of mixed sizes) the way a push does,
// once with every hash to compute (cold) and once with the hash cache valid (warm), next to
// `md5sum` of the same files and a stat-only walk; then uploads 2,000 small files to the emulator
// with `tessary push --include-hosting`, and 1,000, 5,000 and 10,000 files each to a new
// emulator, with the emulator's CPU per file. Prints medians, ratios and peak resident memory.
//
//   hosting [runs]                   (default 3)
//   hosting --list <root> <cache>    (internal) lists once, prints its peak memory in KiB
#include "local/hosting.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "common.h"

namespace {

namespace fs = std::filesystem;
using tessary::local::Hosting;

constexpr char kAppID[] = "64b0c0ffee0123456789abcd";

// 9,000 small pages and scripts, 900 medium images, 100 large media files.
void generateTree(const std::string& files, int count) {
  std::mt19937 rng(7);
  std::string chunk(1 << 20, '\0');
  for (char& c : chunk) c = static_cast<char>('a' + rng() % 26);
  for (int i = 0; i < count; ++i) {
    std::size_t size;
    std::string name;
    if (i % 100 == 0) {
      size = 1500 * 1024 + rng() % 1024;
      name = "media/clip" + std::to_string(i) + ".mp4";
    } else if (i % 10 == 0) {
      size = 40 * 1024 + rng() % 40000;
      name = "img/" + std::to_string(i % 17) + "/pic" + std::to_string(i) + ".png";
    } else {
      size = 1024 + rng() % 6000;
      name = "pages/" + std::to_string(i % 31) + "/page" + std::to_string(i) + ".html";
    }
    fs::path p = fs::path(files) / name;
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    std::size_t left = size, off = static_cast<std::size_t>(i) * 131 % (chunk.size() / 2);
    while (left > 0) {
      std::size_t n = std::min(left, chunk.size() - off);
      out.write(chunk.data() + off, static_cast<std::streamsize>(n));
      left -= n;
      off = 0;
    }
  }
}

bool list(const std::string& root, const std::string& cache) {
  auto diffs = Hosting::Diffs(root, cache, kAppID, {});
  if (!diffs) std::fprintf(stderr, "listing failed: %s\n", diffs.error().Message().c_str());
  return static_cast<bool>(diffs);
}

long childListPeak(const std::string& root, const std::string& cache) {
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::FILE* p = popen(("'" + self + "' --list '" + root + "' '" + cache + "'").c_str(), "r");
  if (p == nullptr) return -1;
  long kib = -1;
  if (std::fscanf(p, "%ld", &kib) != 1) kib = -1;
  pclose(p);
  return kib;
}

std::uintmax_t treeBytes(const std::string& dir) {
  std::uintmax_t total = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) total += e.file_size();
  }
  return total;
}

// A new app whose hosting tree holds `count` small files (the media files cut to 4 KiB).
void makeUploadApp(const std::string& app, int count) {
  fs::create_directories(app + "/hosting/files");
  fs::create_directories(app + "/.kiv");
  std::ofstream(app + "/.kiv/meta.json") << "{\n    \"config_version\": 20230101\n}\n";
  std::ofstream(app + "/root_config.json") << "{\n    \"name\": \"hosting-bench\",\n    \"provider_region\": "
                                              "\"aws-us-east-1\",\n    \"deployment_model\": \"LOCAL\"\n}\n";
  generateTree(app + "/hosting/files", count);
  for (const auto& e : fs::recursive_directory_iterator(app + "/hosting/files/media")) {
    if (e.is_regular_file()) fs::resize_file(e.path(), 4096);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--list") {
    if (!list(argv[2], argv[3])) return 1;
    std::printf("%ld\n", bench::SelfPeakKiB());
    return 0;
  }
  int runs = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 3;
  std::string buildDir = fs::read_symlink("/proc/self/exe").parent_path().parent_path().string();

  std::string base = bench::TempDir("hosting_bench");
  std::string root = base + "/app/hosting", files = root + "/files", cache = base + "/cache.json";
  generateTree(files, 10000);
  std::printf("tree: 10000 files, %.1f MB, %d runs each (medians)\n", treeBytes(files) / 1e6, runs);

  std::vector<double> cold, md5, warm, statWalk;
  for (int r = 0; r < runs; ++r) {
    fs::remove(cache);
    cold.push_back(bench::Time([&] { list(root, cache); }));
    md5.push_back(bench::Time(
        [&] { bench::Run("cd '" + files + "' && find . -type f -print0 | xargs -0 md5sum > /dev/null"); }));
    warm.push_back(bench::Time([&] { list(root, cache); }));
    statWalk.push_back(
        bench::Time([&] { bench::Run("find '" + files + "' -type f -printf '%s %T@\\n' > /dev/null"); }));
  }
  long warmPeak = childListPeak(root, cache);
  fs::remove(cache);
  long coldPeak = childListPeak(root, cache);

  double c = bench::Median(cold), m = bench::Median(md5), w = bench::Median(warm),
         s = bench::Median(statWalk);
  std::printf("cold listing (all hashed):  %8.1f ms  (%.2fx md5sum of the files: %.1f ms)\n", c * 1e3, c / m,
              m * 1e3);
  std::printf("warm listing (cache valid): %8.1f ms  (%.2fx find -printf '%%s %%T@': %.1f ms)\n", w * 1e3,
              w / s, s * 1e3);
  std::printf("peak RSS of a listing:      cold %ld KiB, warm %ld KiB\n", coldPeak, warmPeak);

  // The upload: a new app whose hosting tree holds 2,000 small files.
  std::string app = base + "/upload-app";
  makeUploadApp(app, 2000);
  bench::Emulator emu(buildDir, base + "/emu");
  if (!emu.ok()) {
    std::fprintf(stderr, "the emulator did not start or the login failed\n");
    return 1;
  }
  auto up = bench::RunMeasured(emu.Env() + emu.Tool() + " push --local '" + app +
                               "' --remote hosting-bench --include-hosting -y");
  if (!up.ok) {
    std::fprintf(stderr, "the upload failed\n");
    return 1;
  }
  std::printf("upload of 2000 small files: %8.1f ms  (%.0f files/s), client peak RSS %ld KiB\n",
              up.seconds * 1e3, 2000 / up.seconds, up.peak_kib);

  // The upload rate as the app grows, with the emulator's CPU per uploaded file, which must not
  // grow with the number of files the app already holds.
  for (int count : {1000, 5000, 10000}) {
    std::string grown = base + "/upload-" + std::to_string(count);
    makeUploadApp(grown, count);
    bench::Emulator e(buildDir, grown + "-emu");
    if (!e.ok()) {
      std::fprintf(stderr, "the emulator did not start or the login failed\n");
      return 1;
    }
    double cpu = e.CPUSeconds();
    auto r = bench::RunMeasured(e.Env() + e.Tool() + " push --local '" + grown +
                                "' --remote hosting-bench --include-hosting -y >/dev/null");
    cpu = e.CPUSeconds() - cpu;
    if (!r.ok) {
      std::fprintf(stderr, "the upload of %d files failed\n", count);
      return 1;
    }
    std::printf("upload of %5d small files: %8.1f ms  (%.0f files/s), emulator CPU %.2f ms per file\n", count,
                r.seconds * 1e3, count / r.seconds, cpu * 1e3 / count);
    fs::remove_all(grown);
  }
  fs::remove_all(base);
  return 0;
}
