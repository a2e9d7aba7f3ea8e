#include "xjson/object_id.h"

#include <openssl/rand.h>

#include <atomic>
#include <ctime>
#include <random>

namespace tessary::xjson {
namespace {

// Fills `out` from the secure random source; std::random_device stands in only when the source
// cannot be read, which OpenSSL reports as a failure rather than returning weak bytes.
void randomBytes(std::uint8_t* out, int n) {
  if (RAND_bytes(out, n) == 1) return;
  std::random_device rd;
  for (int i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(rd());
}

// The per-process part of every ID made by this process, and the counter after it. They are
// process-wide by design: uniqueness across threads needs one counter.
struct Generator {
  std::array<std::uint8_t, 5> process{};
  std::atomic<std::uint32_t> counter{0};
  Generator() {
    randomBytes(process.data(), static_cast<int>(process.size()));
    std::uint8_t c[3];
    randomBytes(c, 3);
    counter.store((std::uint32_t{c[0]} << 16) | (std::uint32_t{c[1]} << 8) | c[2]);
  }
};

Generator& generator() {
  static Generator g;
  return g;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

ObjectId ObjectId::Generate() {
  Generator& g = generator();
  auto secs = static_cast<std::uint32_t>(std::time(nullptr));
  std::uint32_t n = g.counter.fetch_add(1, std::memory_order_relaxed) & 0xffffff;
  Bytes b{};
  b[0] = static_cast<std::uint8_t>(secs >> 24);
  b[1] = static_cast<std::uint8_t>(secs >> 16);
  b[2] = static_cast<std::uint8_t>(secs >> 8);
  b[3] = static_cast<std::uint8_t>(secs);
  for (int i = 0; i < 5; ++i) b[4 + i] = g.process[i];
  b[9] = static_cast<std::uint8_t>(n >> 16);
  b[10] = static_cast<std::uint8_t>(n >> 8);
  b[11] = static_cast<std::uint8_t>(n);
  return ObjectId(b);
}

Result<ObjectId> ObjectId::FromHex(std::string_view hex) {
  if (hex.size() != 24) return Fail(Error("the provided hex string is not a valid ObjectID"));
  Bytes b{};
  for (std::size_t i = 0; i < 12; ++i) {
    int hi = hexDigit(hex[2 * i]);
    int lo = hexDigit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return Fail(Error("the provided hex string is not a valid ObjectID"));
    b[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return ObjectId(b);
}

std::string ObjectId::Hex() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s(24, '0');
  for (std::size_t i = 0; i < 12; ++i) {
    s[2 * i] = kDigits[bytes_[i] >> 4];
    s[2 * i + 1] = kDigits[bytes_[i] & 0xf];
  }
  return s;
}

std::uint32_t ObjectId::Timestamp() const {
  return (std::uint32_t{bytes_[0]} << 24) | (std::uint32_t{bytes_[1]} << 16) |
         (std::uint32_t{bytes_[2]} << 8) | bytes_[3];
}

}  // namespace tessary::xjson
