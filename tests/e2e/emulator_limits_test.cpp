// The emulator's bounds against hostile clients, through the real binary: archive bombs,
// bodies sent without credentials, multipart bodies of countless parts and a tar whose pax
// record loops; its peak memory stays far below what the bodies would unpack to.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/app_fixture.h"
#include "support/emulator.h"
#include "support/process.h"
#include "support/raw_server.h"
#include "support/zip.h"

namespace tessary::testing {
namespace {

using nlohmann::json;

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

// The app "shop" and an admin session of its key, for requests sent as another client would.
class EmulatorLimits : public SignedInAppE2E {
 protected:
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", emu.Port());
    c.set_connection_timeout(5);
    c.set_read_timeout(60);
    c.set_write_timeout(60);
    return c;
  }
  httplib::Headers headers() const { return CliSandbox::Bearer(adminToken); }

  // Uploads `bytes` as the dependencies file `name`; the status.
  int uploadDependencies(const std::string& name, const std::string& bytes) {
    httplib::MultipartFormDataItems form = {{"file", bytes, name, "application/octet-stream"}};
    return StatusOf(client().Put(appPath("/dependencies").c_str(), headers(), form));
  }
};

// A zip of `count` package manifests of one MiB each: a few MB packed.
std::string manifestZip(int count) {
  static const std::string big =
      "{\"name\":\"p\",\"version\":\"1.0.0\"," + std::string(1 << 20, ' ').substr(40) + "}";
  std::vector<std::pair<std::string, std::string_view>> files;
  for (int i = 0; i < count; ++i)
    files.emplace_back("node_modules/p" + std::to_string(i) + "/package.json", big);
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
  EXPECT_LT(peakKiB(emu), kPeakLimitKiB);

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
  EXPECT_LT(peakKiB(emu), kPeakLimitKiB);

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
    httplib::Client c("127.0.0.1", emu.Port());
    c.set_read_timeout(20);
    EXPECT_EQ(StatusOf(c.Post(appPath("/dependencies/diff").c_str(), headers(), form)), 200);
  }
}

// Sends a request head announcing `length` body bytes, then up to `send` bytes of the body; the
// answer's status line, or "" when there is none.
std::string sendHead(int port, const std::string& head, std::size_t send) {
  std::string out =
      Exchange(port, {.request = head, .filler = send, .quietSeconds = 5, .untilClosed = false});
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
    EXPECT_EQ(sendHead(emu.Port(), head, big), "HTTP/1.1 413 Payload Too Large");
    std::string users = "POST " + appPath("/users") +
                        " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                        "Content-Length: " +
                        std::to_string(big) + "\r\n\r\n";
    EXPECT_EQ(sendHead(emu.Port(), users, big), "HTTP/1.1 401 Unauthorized");
  }
  EXPECT_LT(peakKiB(emu), kPeakLimitKiB);
  // A small unauthenticated body that would be a bad request is still refused as unauthorized.
  auto r = client().Post(appPath("/users").c_str(), R"({"email": 1})", "application/json");
  EXPECT_EQ(StatusOf(r), 401);
}

TEST_F(EmulatorLimits, MultipartBodiesOfCountlessPartsAreRefused) {
  std::string part = "--b\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\n\r\n";
  std::string body;
  body.reserve(60u << 20);
  while (body.size() + part.size() < (60u << 20)) body += part;
  body += "--b--\r\n";
  auto mixed =
      client().Put(appPath("/hosting/assets/asset").c_str(), headers(), body, "multipart/mixed; boundary=b");
  EXPECT_EQ(StatusOf(mixed), 400);
  auto form =
      client().Put(appPath("/dependencies").c_str(), headers(), body, "multipart/form-data; boundary=b");
  EXPECT_EQ(StatusOf(form), 400);
  EXPECT_LT(peakKiB(emu), kPeakLimitKiB);
}

}  // namespace
}  // namespace tessary::testing
