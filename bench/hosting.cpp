// Hosting files: lists trees of 10,000 and 100,000 files (about 200 MB and 2 GB of mixed sizes)
// the way a push does, once with every hash to compute (cold) and once with the hash cache valid
// (warm), next to `md5sum` of the same files and a stat-only walk; then, with the cache holding
// every entry of the large tree, a one-file change of that tree, a small app of 301 files beside
// it and the 10,000-file tree listed warm while the cache also holds the large one. Goals: cold
// within 1.15x md5sum, warm within 1.5x the stat-only walk. Then it uploads 2,000 small files to
// the emulator with `tessary push --include-hosting`, and 1,000, 5,000 and 10,000 files each to a
// new emulator, with the emulator's CPU per file. Prints medians, ratios and peak resident
// memory. Then 2,000 small files again over a link on which every answer takes 25 ms, with 4
// and with 32 transfers at once, next to the floor that the latency alone sets (files x round
// trips x latency / transfers). Last, the client's peak memory while it streams one 1 GiB hosting file, and a
// 256 MiB dependencies archive for a diff and an import, to a loopback server that reads and drops what it
// gets.
//
//   hosting [runs] [--no-large]             (default 3 runs; --no-large leaves out the 100,000 files)
//   hosting --list <root> <cache>           (internal) lists once, prints its peak memory in KiB
//   hosting --send-only                     the peak memory figures alone
//   hosting --latency-only                  the slow-link uploads alone
//   hosting --send <kind> <url> <file>      (internal) sends the file once (kind: asset, diff or
//                                           import), prints its peak memory in KiB
#include "local/hosting.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common.h"
#include "dosk/client.h"
#include "profile/profile.h"

namespace {

namespace fs = std::filesystem;
using tessary::local::Hosting;

constexpr char kAppID[] = "64b0c0ffee0123456789abcd";
constexpr char kLargeAppID[] = "64b0c0ffee0123456789abce";
constexpr char kSmallAppID[] = "64b0c0ffee0123456789abcf";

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

bool list(const std::string& root, const std::string& cache, const char* appID = kAppID) {
  auto diffs = Hosting::Diffs(tessary::Context::Background(), root, cache, appID, {});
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

// Accepts connections on 127.0.0.1, reads each request whole (of a given length or chunked) and
// drops its body, and answers
// 204 to a PUT and 200 with an empty JSON object to anything else.
class Sink {
 public:
  Sink() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 8);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { loop(); });
  }
  ~Sink() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void loop() {
    while (!stop_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      serve(c);
      ::close(c);
    }
  }
  static void serve(int c) {
    std::string head;
    std::vector<char> buf(1 << 20);
    std::size_t end = std::string::npos;
    while ((end = head.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(c, buf.data(), buf.size(), 0);
      if (n <= 0) return;
      head.append(buf.data(), static_cast<std::size_t>(n));
    }
    std::string rest = head.substr(end + 4);
    if (head.find("Transfer-Encoding: chunked") != std::string::npos) {
      // Read to the last chunk; only the tail is kept to spot it.
      while (rest.size() < 5 || rest.compare(rest.size() - 5, 5, "0\r\n\r\n") != 0) {
        ssize_t n = ::recv(c, buf.data(), buf.size(), 0);
        if (n <= 0) return;
        rest = rest.substr(rest.size() > 8 ? rest.size() - 8 : 0) +
               std::string(buf.data(), static_cast<std::size_t>(n));
      }
    } else {
      std::size_t length = 0;
      if (auto at = head.find("Content-Length: "); at != std::string::npos)
        length = std::stoull(head.substr(at + 16));
      for (std::size_t got = rest.size(); got < length;) {
        ssize_t n = ::recv(c, buf.data(), buf.size(), 0);
        if (n <= 0) return;
        got += static_cast<std::size_t>(n);
      }
    }
    std::string answer = head.starts_with("PUT ") ? "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n"
                                                  : "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                                    "Content-Length: 2\r\nConnection: close\r\n\r\n{}";
    (void)::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
  }
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Sends `file` once as `kind` through the admin client, signed in with a made-up session.
bool sendOnce(const std::string& kind, const std::string& url, const std::string& file) {
  std::string dir = bench::TempDir("hosting_send");
  tessary::profile::Profile prof("default", tessary::profile::Environment{dir, "", dir, nullptr});
  prof.SetSession({"access", "refresh"});
  tessary::dosk::Client client(url, &prof);
  auto ctx = tessary::Context::Background();
  tessary::Result<void> r;
  if (kind == "asset") {
    tessary::dosk::HostingAsset asset;
    asset.FilePath = "/" + fs::path(file).filename().string();
    r = client.HostingAssetUpload(ctx, "g", "a", fs::path(file).parent_path().string(), asset);
  } else if (kind == "diff") {
    auto d = client.DiffDependencies(ctx, "g", "a", file);
    if (!d) r = tessary::Fail(d.error());
  } else {
    r = client.ImportDependencies(ctx, "g", "a", file);
  }
  fs::remove_all(dir);
  if (!r) std::fprintf(stderr, "sending failed: %s\n", r.error().Message().c_str());
  return static_cast<bool>(r);
}

long childSendPeak(const std::string& kind, const std::string& url, const std::string& file) {
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::FILE* p = popen(("'" + self + "' --send " + kind + " '" + url + "' '" + file + "'").c_str(), "r");
  if (p == nullptr) return -1;
  long kib = -1;
  if (std::fscanf(p, "%ld", &kib) != 1) kib = -1;
  if (pclose(p) != 0) kib = -1;
  return kib;
}

// A file of `size` bytes that are not all alike, so that nothing on the way can make it smaller.
void writeBigFile(const std::string& path, std::size_t size) {
  std::mt19937 rng(11);
  std::string chunk(1 << 20, '\0');
  for (char& c : chunk) c = static_cast<char>(rng());
  std::ofstream out(path, std::ios::binary);
  for (std::size_t left = size; left > 0;) {
    std::size_t n = std::min(left, chunk.size());
    out.write(chunk.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
}

void printSendPeaks(const std::string& base) {
  Sink sink;
  std::string big = base + "/big/movie.bin", deps = base + "/deps/node_modules.zip";
  fs::create_directories(base + "/big");
  fs::create_directories(base + "/deps");
  writeBigFile(big, std::size_t{1} << 30);
  std::printf("upload of one 1 GiB hosting file:          client peak RSS %ld KiB\n",
              childSendPeak("asset", sink.URL(), big));
  fs::remove(big);
  writeBigFile(deps, std::size_t{256} << 20);
  std::printf("diff of a 256 MiB dependencies archive:    client peak RSS %ld KiB\n",
              childSendPeak("diff", sink.URL(), deps));
  std::printf("import of a 256 MiB dependencies archive:  client peak RSS %ld KiB\n",
              childSendPeak("import", sink.URL(), deps));
  fs::remove(deps);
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

// Uploads 2,000 small files to an emulator that answers every request 25 ms late, with 4 and
// with 32 transfers at once. One upload is one round trip, so no run can beat
// files x latency / transfers.
bool printSlowLinkUploads(const std::string& buildDir, const std::string& base) {
  constexpr int kFiles = 2000;
  constexpr int kLatencyMs = 25;
  for (int workers : {4, 32}) {
    std::string app = base + "/slow-link-" + std::to_string(workers);
    makeUploadApp(app, kFiles);
    bench::Emulator e(buildDir, app + "-emu", kLatencyMs);
    if (!e.ok()) {
      std::fprintf(stderr, "the emulator did not start or the login failed\n");
      return false;
    }
    auto r = bench::RunMeasured("TESSARY_HOSTING_CONCURRENCY=" + std::to_string(workers) + " " + e.Env() +
                                e.Tool() + " push --local '" + app +
                                "' --remote hosting-bench --include-hosting -y >/dev/null");
    if (!r.ok) {
      std::fprintf(stderr, "the upload over the slow link failed\n");
      return false;
    }
    double floor = kFiles * (kLatencyMs / 1e3) / workers;
    std::printf(
        "upload of %d small files at %d ms per answer, %2d at once: %8.1f ms (%.0f files/s; "
        "floor %.1f ms, %.0f files/s)\n",
        kFiles, kLatencyMs, workers, r.seconds * 1e3, kFiles / r.seconds, floor * 1e3, kFiles / floor);
    fs::remove_all(app);
    fs::remove_all(app + "-emu");
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--list") {
    if (!list(argv[2], argv[3])) return 1;
    std::printf("%ld\n", bench::SelfPeakKiB());
    return 0;
  }
  if (argc == 5 && std::string(argv[1]) == "--send") {
    if (!sendOnce(argv[2], argv[3], argv[4])) return 1;
    std::printf("%ld\n", bench::SelfPeakKiB());
    return 0;
  }
  if (argc == 2 && std::string(argv[1]) == "--latency-only") {
    std::string base = bench::TempDir("hosting_bench");
    bool ok =
        printSlowLinkUploads(fs::read_symlink("/proc/self/exe").parent_path().parent_path().string(), base);
    fs::remove_all(base);
    return ok ? 0 : 1;
  }
  if (argc == 2 && std::string(argv[1]) == "--send-only") {
    std::string base = bench::TempDir("hosting_bench");
    printSendPeaks(base);
    fs::remove_all(base);
    return 0;
  }
  int runs = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 3;
  bool large = !(argc >= 3 && std::string(argv[2]) == "--no-large");
  std::string buildDir = fs::read_symlink("/proc/self/exe").parent_path().parent_path().string();
  std::string base = bench::TempDir("hosting_bench");

  // Cold and warm listings of one tree next to their floors; the cache holds only this tree.
  struct Figures {
    double cold, md5, warm, stat;
  };
  auto listings = [&](const std::string& files, const std::string& root, const std::string& cache,
                      const char* appID) {
    std::vector<double> cold, md5, warm, statWalk;
    for (int r = 0; r < runs; ++r) {
      fs::remove(cache);
      cold.push_back(bench::Time([&] { list(root, cache, appID); }));
      md5.push_back(bench::Time(
          [&] { bench::Run("cd '" + files + "' && find . -type f -print0 | xargs -0 md5sum > /dev/null"); }));
      warm.push_back(bench::Time([&] { list(root, cache, appID); }));
      statWalk.push_back(
          bench::Time([&] { bench::Run("find '" + files + "' -type f -printf '%s %T@\\n' > /dev/null"); }));
    }
    Figures f{bench::Median(cold), bench::Median(md5), bench::Median(warm), bench::Median(statWalk)};
    std::printf("  cold listing (all hashed):  %8.1f ms  (%.2fx md5sum of the files: %.1f ms; goal 1.15x)\n",
                f.cold * 1e3, f.cold / f.md5, f.md5 * 1e3);
    std::printf(
        "  warm listing (cache valid): %8.1f ms  (%.2fx find -printf '%%s %%T@': %.1f ms; goal 1.5x)\n",
        f.warm * 1e3, f.warm / f.stat, f.stat * 1e3);
    return f;
  };

  std::string root = base + "/app/hosting", files = root + "/files", cache = base + "/cache.json";
  generateTree(files, 10000);
  std::printf("tree: 10000 files, %.1f MB, %d runs each (medians)\n", treeBytes(files) / 1e6, runs);
  Figures small = listings(files, root, cache, kAppID);
  long warmPeak = childListPeak(root, cache);
  fs::remove(cache);
  long coldPeak = childListPeak(root, cache);
  std::printf("  peak RSS of a listing:      cold %ld KiB, warm %ld KiB\n", coldPeak, warmPeak);

  if (large) {
    std::string largeRoot = base + "/large/hosting", largeFiles = largeRoot + "/files";
    std::string shared = base + "/shared-cache.json";
    generateTree(largeFiles, 100000);
    std::printf("tree: 100000 files, %.1f MB, %d runs each (medians)\n", treeBytes(largeFiles) / 1e6, runs);
    listings(largeFiles, largeRoot, shared, kLargeAppID);

    // The shared cache now holds the 100,000 entries of the large tree.
    list(largeRoot, shared, kLargeAppID);
    std::string changed = largeFiles + "/pages/3/page3.html";
    std::vector<double> oneFile, smallApp, beside;
    std::string smallRoot = base + "/small/hosting";
    generateTree(smallRoot + "/files", 301);
    for (int r = 0; r < runs; ++r) {
      std::ofstream(changed, std::ios::app) << "x";
      oneFile.push_back(bench::Time([&] { list(largeRoot, shared, kLargeAppID); }));
      std::string copy = base + "/shared-copy.json";
      fs::copy_file(shared, copy, fs::copy_options::overwrite_existing);
      smallApp.push_back(bench::Time([&] { list(smallRoot, copy, kSmallAppID); }));
      // The 10,000-file tree, warm, in a cache that also holds the large tree.
      fs::copy_file(shared, copy, fs::copy_options::overwrite_existing);
      list(root, copy, kAppID);
      beside.push_back(bench::Time([&] { list(root, copy, kAppID); }));
    }
    double b = bench::Median(beside);
    std::printf("with 100000 entries of another listing in the cache (medians):\n");
    std::printf("  one-file change of the 100000-file tree: %8.1f ms\n", bench::Median(oneFile) * 1e3);
    std::printf("  cold listing of a 301-file app:          %8.1f ms\n", bench::Median(smallApp) * 1e3);
    std::printf("  warm listing of the 10000-file tree:     %8.1f ms  (%.2fx find -printf; goal 1.5x)\n",
                b * 1e3, b / small.stat);
    fs::remove_all(base + "/large");
  }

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
  if (!printSlowLinkUploads(buildDir, base)) return 1;
  printSendPeaks(base);
  fs::remove_all(base);
  return 0;
}
