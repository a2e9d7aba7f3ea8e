// The emulator's bounds against hostile clients, through the real binary: archive bombs,
// bodies sent without credentials, multipart bodies of countless parts and a tar whose pax
// record loops; its peak memory stays far below what the bodies would unpack to.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/emulator.h"
#include "support/process.h"
#include "support/zip.h"

namespace tessary::testing {
namespace {

using nlohmann::json;

constexpr char kPublicKey[] = "limits-pub-key";
constexpr char kPrivateKey[] = "12345678-aaaa-bbbb-cccc-1234567890aa";
constexpr char kGroup[] = "5f00000000000000000000f1";
// The bodies below would take 300 MB to 600 MB held whole; the emulator (a sanitizer build in the
// tests, with its own overhead) stays well below.
constexpr long kPeakLimitKiB = 512 * 1024;

// The emulator's peak resident memory, from /proc.
long peakKiB(const Emulator& emu) {
  std::ifstream in("/proc/" + std::to_string(emu.Pid()) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

class EmulatorLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(emu_.Running()) << emu_.Error();
    auto r =
        client().Post("/api/admin/v3.0/auth/providers/ostrel-cloud/login",
                      json{{"username", kPublicKey}, {"apiKey", kPrivateKey}}.dump(), "application/json");
    ASSERT_EQ(StatusOf(r), 200);
    token_ = json::parse(r->body).value("access_token", "");
    auto app = client().Post(appsPath().c_str(), headers(), R"({"name":"bombs"})", "application/json");
    ASSERT_EQ(StatusOf(app), 201);
    app_path_ = appsPath() + "/" + json::parse(app->body).value("_id", "");
  }

  httplib::Client client() const {
    httplib::Client c("127.0.0.1", emu_.Port());
    c.set_connection_timeout(5);
    c.set_read_timeout(60);
    c.set_write_timeout(60);
    return c;
  }
  static std::string appsPath() { return std::string("/api/admin/v3.0/groups/") + kGroup + "/apps"; }
  httplib::Headers headers() const { return {{"Authorization", "Bearer " + token_}}; }

  // Uploads `bytes` as the dependencies file `name`; the status.
  int uploadDependencies(const std::string& name, const std::string& bytes) {
    httplib::MultipartFormDataItems form = {{"file", bytes, name, "application/octet-stream"}};
    return StatusOf(client().Put((app_path_ + "/dependencies").c_str(), headers(), form));
  }

  Emulator emu_{EmulatorOptions{.api_keys = {{kPublicKey, kPrivateKey}}, .groups = {{kGroup, "Bombs"}}}};
  std::string token_, app_path_;
};

// A zip of `count` package manifests of one MiB each: a few MB packed.
std::string manifestZip(int count) {
  static const std::string big =
      "{\"name\":\"p\",\"version\":\"1.0.0\"," + std::string(1 << 20, ' ').substr(40) + "}";
  std::vector<std::pair<std::string, std::string_view>> files;
  for (int i = 0; i < count; ++i) files.emplace_back("node_modules/p" + std::to_string(i) + "/package.json", big);
  return ZipOf(files);
}

// One tar header block for a regular file (or `type`) of `size` bytes.
std::string tarHeader(const std::string& name, std::size_t size, char type = '0') {
  std::string h(512, '\0');
  h.replace(0, name.size(), name);
  std::snprintf(h.data() + 100, 8, "%07o", 0644);
  std::snprintf(h.data() + 124, 12, "%011zo", size);
  h[156] = type;
  h.replace(257, 6, std::string("ustar\0", 6));
  h.replace(148, 8, std::string(8, ' '));
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  std::snprintf(h.data() + 148, 8, "%06o", sum);
  return h;
}

std::string gzip(const std::string& bytes) {
  TempDir dir;
  std::string path = dir.Join("a.tar");
  std::ofstream(path, std::ios::binary) << bytes;
  ProcessResult r = RunProcess("/bin/gzip", {.args = {"-9", "-n", path}});
  std::ifstream in(path + ".gz", std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return r.exit_code == 0 ? out.str() : "";
}

TEST_F(EmulatorLimits, ArchiveBombsAreRefusedWithinBoundedMemory) {
  // 300 manifests of 1 MiB: 300 MB unpacked, ten times what is read out of an archive.
  std::string zip = manifestZip(300);
  ASSERT_LT(zip.size(), 8u << 20);
  EXPECT_EQ(uploadDependencies("node_modules.zip", zip), 400);
  EXPECT_LT(peakKiB(emu_), kPeakLimitKiB);

  std::string tar;
  const std::string manifest = "{\"name\":\"q\",\"version\":\"1.0.0\"}" + std::string((1 << 20) - 40, ' ');
  for (int i = 0; i < 300; ++i) {
    tar += tarHeader("node_modules/q" + std::to_string(i) + "/package.json", manifest.size());
    tar += manifest;
    tar += std::string((512 - manifest.size() % 512) % 512, '\0');
  }
  tar += std::string(1024, '\0');
  std::string tgz = gzip(tar);
  tar.clear();
  tar.shrink_to_fit();
  ASSERT_FALSE(tgz.empty());
  ASSERT_LT(tgz.size(), 8u << 20);
  EXPECT_EQ(uploadDependencies("node_modules.tar.gz", tgz), 400);
  EXPECT_LT(peakKiB(emu_), kPeakLimitKiB);

  // Still in service: a small upload is taken.
  EXPECT_EQ(uploadDependencies("package.json", R"({"dependencies":{"pad-text":"1.3.0"}})"), 204);
}

// The tar that fuzzing found: a pax header whose records are "3 1-1 x", a record of length -1
// after one of length 3.
std::string paxLoopTar() {
  std::string tar(2048, '\0');
  auto put = [&](std::size_t offset, std::string_view bytes) { tar.replace(offset, bytes.size(), bytes); };
  using namespace std::string_view_literals;
  put(0, "././@PaxHeader"sv);
  put(100,
      "0000644\0"
      "0000000\0"
      "0000000\0"
      "00000000007\0"
      "00000000000\0"
      "010230\0 x"sv);
  put(257,
      "ustar\0"
      "00"sv);
  put(512, "3 1-1 x"sv);
  return tar;
}

TEST_F(EmulatorLimits, APaxRecordOfNegativeLengthEnds) {
  std::string tar = paxLoopTar();
  for (const char* name : {"node_modules.tar", "node_modules.tgz"}) {
    SCOPED_TRACE(name);
    std::string body = std::string(name).find("tgz") != std::string::npos ? gzip(tar) : tar;
    httplib::MultipartFormDataItems form = {{"file", body, name, "application/octet-stream"}};
    httplib::Client c("127.0.0.1", emu_.Port());
    c.set_read_timeout(20);
    EXPECT_EQ(StatusOf(c.Post((app_path_ + "/dependencies/diff").c_str(), headers(), form)), 200);
  }
}

// Sends a request head announcing `length` body bytes, then up to `send` bytes of the body; the
// answer's status line, or "" when there is none.
std::string sendHead(int port, const std::string& head, std::size_t send) {
  int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string out;
  if (::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    timeval tv{5, 0};
    ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    ::send(sock, head.data(), head.size(), MSG_NOSIGNAL);
    std::string chunk(1 << 20, 'x');
    for (std::size_t sent = 0; sent < send;) {
      ssize_t n = ::send(sock, chunk.data(), std::min(chunk.size(), send - sent), MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    char buf[4096];
    ssize_t n = ::recv(sock, buf, sizeof buf, 0);
    if (n > 0) out.assign(buf, static_cast<std::size_t>(n));
  }
  ::close(sock);
  return out.substr(0, out.find("\r\n"));
}

TEST_F(EmulatorLimits, BodiesWithoutCredentialsAreNotRead) {
  const std::size_t big = 60u << 20;
  // Logins carry their credentials in the body, which is small; other requests are refused from
  // their headers alone.
  for (int i = 0; i < 10; ++i) {
    std::string head =
        "POST /api/admin/v3.0/auth/providers/ostrel-cloud/login HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "Content-Type: application/json\r\nContent-Length: " +
        std::to_string(big) + "\r\n\r\n";
    EXPECT_EQ(sendHead(emu_.Port(), head, big), "HTTP/1.1 413 Payload Too Large");
    std::string users = "POST " + app_path_ +
                        "/users HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                        "Content-Length: " +
                        std::to_string(big) + "\r\n\r\n";
    EXPECT_EQ(sendHead(emu_.Port(), users, big), "HTTP/1.1 401 Unauthorized");
  }
  EXPECT_LT(peakKiB(emu_), kPeakLimitKiB);
  // A small unauthenticated body that would be a bad request is still refused as unauthorized.
  auto r = client().Post((app_path_ + "/users").c_str(), R"({"email": 1})", "application/json");
  EXPECT_EQ(StatusOf(r), 401);
}

TEST_F(EmulatorLimits, MultipartBodiesOfCountlessPartsAreRefused) {
  std::string part = "--b\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\n\r\n";
  std::string body;
  body.reserve(60u << 20);
  while (body.size() + part.size() < (60u << 20)) body += part;
  body += "--b--\r\n";
  auto mixed = client().Put((app_path_ + "/hosting/assets/asset").c_str(), headers(), body,
                            "multipart/mixed; boundary=b");
  EXPECT_EQ(StatusOf(mixed), 400);
  auto form =
      client().Put((app_path_ + "/dependencies").c_str(), headers(), body, "multipart/form-data; boundary=b");
  EXPECT_EQ(StatusOf(form), 400);
  EXPECT_LT(peakKiB(emu_), kPeakLimitKiB);
}

}  // namespace
}  // namespace tessary::testing
