// The emulator's stored state through the real binary: a full disk changes nothing and is
// answered with a well-formed 500, the emulator starts on a full disk and takes changes again
// once there is room, a killed emulator lists only files it can serve, a state.json of an older
// emulator is imported once, and start-up removes what no record names.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/emulator.h"
#include "support/process.h"
#include "support/raw_server.h"

namespace tessary::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr char kPublicKey[] = "storage-pub-key";
constexpr char kPrivateKey[] = "12345678-aaaa-bbbb-cccc-1234567890ef";
constexpr char kGroup[] = "5f00000000000000000000e1";

EmulatorOptions options() {
  return EmulatorOptions{.api_keys = {{kPublicKey, kPrivateKey}}, .groups = {{kGroup, "Store"}}};
}

httplib::Client client(const Emulator& emu) {
  httplib::Client c("127.0.0.1", emu.Port());
  c.set_connection_timeout(5);
  c.set_read_timeout(30);
  return c;
}

httplib::Headers bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

std::string login(const Emulator& emu) {
  auto r =
      client(emu).Post("/api/admin/v3.0/auth/providers/ostrel-cloud/login",
                       json{{"username", kPublicKey}, {"apiKey", kPrivateKey}}.dump(), "application/json");
  if (StatusOf(r) != 200) return "";
  return json::parse(r->body).value("access_token", "");
}

std::string appsPath() { return std::string("/api/admin/v3.0/groups/") + kGroup + "/apps"; }

std::string createApp(const Emulator& emu, const std::string& token, const std::string& name) {
  auto r =
      client(emu).Post(appsPath().c_str(), bearer(token), json{{"name", name}}.dump(), "application/json");
  if (StatusOf(r) != 201) return "";
  return json::parse(r->body).value("_id", "");
}

std::string assetBody(const std::string& path, const std::string& hash, const std::string& content) {
  return "--XyZ\r\nContent-Disposition: form-data; name=\"meta\"\r\n\r\n" +
         json{{"path", path}, {"hash", hash}}.dump() +
         "\r\n--XyZ\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\n" + content + "\r\n--XyZ--\r\n";
}

// A hash the test can recompute from the bytes served.
std::string tag(const std::string& content) {
  return "h" + std::to_string(std::hash<std::string>{}(content));
}

int upload(httplib::Client& c, const std::string& token, const std::string& app_id, const std::string& path,
           const std::string& content) {
  return StatusOf(c.Put((appsPath() + "/" + app_id + "/hosting/assets/asset").c_str(), bearer(token),
                        assetBody(path, tag(content), content), "multipart/mixed; boundary=XyZ"));
}

struct Answer {
  int status = 0;
  std::size_t length = 0;
  std::string body;
};

// The answers in `raw`, each body cut at its Content-Length; a wrong length shows as a garbled
// next answer.
std::vector<Answer> answers(const std::string& raw) {
  std::vector<Answer> out;
  std::size_t pos = 0;
  while (pos < raw.size()) {
    std::size_t head_end = raw.find("\r\n\r\n", pos);
    if (head_end == std::string::npos || raw.compare(pos, 9, "HTTP/1.1 ") != 0) {
      out.push_back(Answer{-1, 0, raw.substr(pos)});
      break;
    }
    Answer a;
    a.status = std::atoi(raw.c_str() + pos + 9);
    std::string head = raw.substr(pos, head_end - pos);
    std::size_t cl = head.find("Content-Length: ");
    if (cl != std::string::npos) a.length = std::stoul(head.substr(cl + 16));
    a.body = raw.substr(head_end + 4, a.length);
    out.push_back(a);
    pos = head_end + 4 + a.length;
  }
  return out;
}

// An emulator whose data directory is a tmpfs of `size` in a mount namespace of its own, so
// that the test can fill it (through /proc/<pid>/root) without touching the machine's disks.
class SmallDisk {
 public:
  // With `full`, the file system is filled (a file "filler" in the data directory) before the
  // emulator starts.
  SmallDisk(const std::string& size, bool full) {
    wrapper_ = dir_.Join("in-tmpfs.sh");
    std::ofstream(wrapper_) << "#!/bin/bash\n"
                               "args=(\"$@\"); for i in \"${!args[@]}\"; do\n"
                               "  [ \"${args[$i]}\" = --data-dir ] && d=\"${args[$((i + 1))]}\"; done\n"
                               "exec unshare -m --propagation private bash -c '\n"
                               "  cfg=$(cat \"$1/config.json\") && mount -t tmpfs -o size="
                            << size
                            << ",mode=0700 tmpfs \"$1\" || exit 3\n"
                               "  (umask 077; printf %s \"$cfg\" > \"$1/config.json\")\n"
                            << (full ? "  dd if=/dev/zero of=\"$1/filler\" bs=64k 2>/dev/null\n" : "")
                            << "  shift; exec \"$@\"' _ \"$d\" " << TESSARY_EMULATOR_BIN << " \"$@\"\n";
    fs::permissions(wrapper_, fs::perms::owner_all);
  }
  const std::string& Wrapper() const { return wrapper_; }
  // Whether this machine lets the test make the mount namespace.
  static bool Possible() {
    ProcessResult r = RunProcess("/usr/bin/unshare", {.args = {"-m", "--propagation", "private", "true"}});
    return r.exit_code == 0;
  }

 private:
  TempDir dir_;
  std::string wrapper_;
};

// Writes a file of zeros at `path` until the file system is full.
void fill(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0) << path;
  std::string zeros(64 * 1024, '\0');
  while (::write(fd, zeros.data(), zeros.size()) > 0) {
  }
  ::close(fd);
}

TEST(EmulatorStorage, FullDiskChangesNothingAndAnswersAWellFormed500) {
  if (!SmallDisk::Possible()) GTEST_SKIP() << "no mount namespace for a small file system here";
  SmallDisk disk("4m", /*full=*/false);
  Emulator emu(options(), disk.Wrapper());
  ASSERT_TRUE(emu.Running()) << emu.Error();
  std::string token = login(emu);
  ASSERT_FALSE(token.empty());
  std::string app_id = createApp(emu, token, "kept");
  ASSERT_FALSE(app_id.empty());
  auto c = client(emu);
  ASSERT_EQ(upload(c, token, app_id, "/a.txt", "first"), 204);
  json before = emu.State();

  std::string filler = "/proc/" + std::to_string(emu.Pid()) + "/root" + emu.DataDir() + "/filler";
  fill(filler);

  // Each kind of change: a new record, a file, a record replaced. Each is refused whole, and its
  // answer's length is that of the error, so the next answer on the connection is intact.
  const std::string host = "Host: 127.0.0.1\r\nAuthorization: Bearer " + token + "\r\n";
  std::string create = json{{"name", "refused"}}.dump();
  std::string file = assetBody("/b.txt", "hb", std::string(256 * 1024, 'b'));
  std::string replace = assetBody("/a.txt", "ha", "second");
  for (const std::string& request :
       {"POST " + appsPath() + " HTTP/1.1\r\n" + host + "Content-Type: application/json\r\nContent-Length: " +
            std::to_string(create.size()) + "\r\n\r\n" + create,
        "PUT " + appsPath() + "/" + app_id + "/hosting/assets/asset HTTP/1.1\r\n" + host +
            "Content-Type: multipart/mixed; boundary=XyZ\r\nContent-Length: " + std::to_string(file.size()) +
            "\r\n\r\n" + file,
        "PUT " + appsPath() + "/" + app_id + "/hosting/assets/asset HTTP/1.1\r\n" + host +
            "Content-Type: multipart/mixed; boundary=XyZ\r\nContent-Length: " +
            std::to_string(replace.size()) + "\r\n\r\n" + replace}) {
    SCOPED_TRACE(request.substr(0, request.find('\r')));
    auto got = answers(Exchange(
        emu.Port(), {.request = request + "GET /api/private/v1.0/version HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                          "Connection: close\r\n\r\n"}));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].status, 500);
    json error = json::parse(got[0].body, nullptr, false);
    ASSERT_TRUE(error.is_object()) << got[0].body;
    EXPECT_EQ(error.value("error_code", ""), "InternalServerError");
    EXPECT_EQ(got[1].status, 200);
    EXPECT_EQ(got[1].body, R"({"version":"emulator"})");
  }
  json after = emu.State();
  EXPECT_EQ(after["apps"], before["apps"]);
  EXPECT_EQ(after["hosting_assets"], before["hosting_assets"]);
  // What is stored is still served.
  auto listed = c.Get(appsPath().c_str(), bearer(token));
  ASSERT_EQ(StatusOf(listed), 200);
  EXPECT_EQ(json::parse(listed->body).size(), 1u);
  auto served = c.Get(("/__hosting/" + app_id + "/a.txt").c_str());
  EXPECT_EQ(BodyOf(served), "first");

  // Once there is room again, changes are taken.
  ASSERT_EQ(::unlink(filler.c_str()), 0);
  EXPECT_FALSE(createApp(emu, token, "later").empty());
  EXPECT_EQ(upload(c, token, app_id, "/a.txt", "second"), 204);
  EXPECT_EQ(BodyOf(c.Get(("/__hosting/" + app_id + "/a.txt").c_str())), "second");
}

TEST(EmulatorStorage, StartsOnAFullDiskAndTakesChangesOnceThereIsRoom) {
  if (!SmallDisk::Possible()) GTEST_SKIP() << "no mount namespace for a small file system here";
  SmallDisk disk("1m", /*full=*/true);
  Emulator emu(options(), disk.Wrapper());
  ASSERT_TRUE(emu.Running()) << emu.Error();
  std::string filler = "/proc/" + std::to_string(emu.Pid()) + "/root" + emu.DataDir() + "/filler";

  auto c = client(emu);
  EXPECT_EQ(StatusOf(c.Get("/api/private/v1.0/version")), 200);
  // A login stores a session: refused until the disk has room.
  auto refused = c.Post("/api/admin/v3.0/auth/providers/ostrel-cloud/login",
                        json{{"username", kPublicKey}, {"apiKey", kPrivateKey}}.dump(), "application/json");
  EXPECT_EQ(StatusOf(refused), 500);
  EXPECT_EQ(json::parse(BodyOf(refused), nullptr, false).value("error_code", ""), "InternalServerError");

  ASSERT_EQ(::unlink(filler.c_str()), 0);
  std::string token = login(emu);
  ASSERT_FALSE(token.empty());
  EXPECT_FALSE(createApp(emu, token, "after-room").empty());
}

TEST(EmulatorStorage, AKilledEmulatorListsOnlyFilesItServesWhole) {
  Emulator emu(options());
  ASSERT_TRUE(emu.Running()) << emu.Error();
  std::string token = login(emu);
  std::string app_id = createApp(emu, token, "uploads");
  ASSERT_FALSE(app_id.empty());
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) {
      writers.emplace_back([&, w] {
        auto c = client(emu);
        for (int i = 0; !stop && i < 400; ++i) {
          // Paths repeat across rounds, so a record left pointing at the bytes of another upload
          // shows as a wrong hash.
          std::string path = "/f" + std::to_string(w) + "-" + std::to_string(i % 40) + ".bin";
          upload(c, token, app_id, path,
                 path + ":" + std::to_string(round) + ":" + std::string(1000 + i * 97, 'x'));
        }
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(150 + round * 40));
    emu.Kill();
    stop = true;
    for (auto& t : writers) t.join();
    ASSERT_TRUE(emu.Restart()) << emu.Error();
    token = login(emu);
    auto c = client(emu);
    auto listed =
        c.Get((appsPath() + "/" + app_id + "/hosting/assets?recursive=true").c_str(), bearer(token));
    ASSERT_EQ(StatusOf(listed), 200);
    for (const json& asset : json::parse(listed->body)) {
      std::string path = asset.value("path", "");
      auto served = c.Get(("/__hosting/" + app_id + path).c_str());
      ASSERT_EQ(StatusOf(served), 200) << path;
      EXPECT_EQ(tag(served->body), asset.value("hash", "")) << path;
      EXPECT_EQ(served->body.size(), asset.value("size", 0u)) << path;
    }
    // Nothing but the referenced blobs is left in the directory.
    std::size_t blobs = 0;
    for (const auto& e : fs::directory_iterator(emu.DataDir() + "/blobs")) {
      EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
      ++blobs;
    }
    EXPECT_LE(blobs, json::parse(listed->body).size());
  }
}

TEST(EmulatorStorage, ImportsTheStateOfAnOlderEmulatorOnceAndSweepsWhatNothingNames) {
  TempDir dir;
  std::string data = dir.Join("data");
  // An older emulator's directory: state.json, and blobs named by the hash of their key.
  const std::string app_id = "6000000000000000000000a1";
  const std::string key = "hosting:" + app_id + ":/index.html";
  json state{{"groups", json::array({json{{"id", kGroup}, {"name", "Store"}}})},
             {"apps", json::array({json{{"_id", app_id},
                                        {"name", "old"},
                                        {"group_id", kGroup},
                                        {"product", "standard"},
                                        {"client_app_id", "old-abcde"}}})},
             {"hosting_assets", json::array({json{{"app_id", app_id},
                                                  {"group_id", kGroup},
                                                  {"path", "/index.html"},
                                                  {"hash", "h1"},
                                                  {"size", 6},
                                                  {"attrs", json::array()},
                                                  {"blob", key}}})}};
  fs::create_directories(data + "/blobs");
  std::ofstream(data + "/state.json") << state.dump();
  // The old name of the blob: the SHA-256 of its key.
  ProcessResult sum =
      RunProcess("/bin/sh", {.args = {"-c", "printf %s \"$0\" | sha256sum | cut -c1-64", key}});
  ASSERT_EQ(sum.exit_code, 0);
  std::string old_name = sum.out.substr(0, 64);
  std::ofstream(data + "/blobs/" + old_name) << "<p>hi";
  std::ofstream(data + "/blobs/" + std::string(64, 'a')) << "nobody names this";
  std::ofstream(data + "/blobs/left.tmp") << "an interrupted write";

  EmulatorOptions o = options();
  o.data_dir = data;
  Emulator emu(o);
  ASSERT_TRUE(emu.Running()) << emu.Error();
  auto c = client(emu);
  EXPECT_EQ(BodyOf(c.Get(("/__hosting/" + app_id + "/index.html").c_str())), "<p>hi");
  EXPECT_FALSE(fs::exists(data + "/state.json"));
  EXPECT_TRUE(fs::exists(data + "/state.json.imported"));
  EXPECT_FALSE(fs::exists(data + "/blobs/" + std::string(64, 'a')));
  EXPECT_FALSE(fs::exists(data + "/blobs/left.tmp"));
  EXPECT_FALSE(fs::exists(data + "/blobs/" + old_name));

  // A change after the import survives a restart, and the import is not made again over it.
  std::string token = login(emu);
  auto removed = c.Delete((appsPath() + "/" + app_id + "/hosting/assets/asset?path=%2Findex.html").c_str(),
                          bearer(token));
  ASSERT_EQ(StatusOf(removed), 204);
  ASSERT_TRUE(emu.Restart()) << emu.Error();
  json after = emu.State();
  EXPECT_EQ(after["apps"].size(), 1u);
  EXPECT_EQ(after["hosting_assets"], json::array());
  EXPECT_TRUE(fs::is_empty(data + "/blobs"));
}

}  // namespace
}  // namespace tessary::testing
