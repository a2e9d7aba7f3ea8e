/*
 * Provides hex digests, random hex and the parsing and answering of Digest authorization headers,
 * built on OpenSSL's EVP digests and RAND_bytes. ParseDigestAuthorization turns a header into a
 * map of parameters. ExpectedDigestResponse reads username, realm, uri, nonce and, when a qop is
 * given, nc and cnonce from that map, and rebuilds from them and the password the response a
 * client should send.
 */
#include "digest.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace emulator {

namespace {

std::string toHex(const unsigned char* data, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 0xf];
  }
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

}  // namespace

std::string HashHex(std::string_view algorithm, std::string_view data) {
  // Any name other than exactly "SHA-256" selects MD5, including "sha-256".
  const EVP_MD* md = algorithm == "SHA-256" ? EVP_sha256() : EVP_md5();
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out, &len, md, nullptr);
  return toHex(out, len);
}

std::string SHA256Hex(std::string_view data) { return HashHex("SHA-256", data); }

// The result has two hex digits per byte, so 16 bytes give 32 characters. It throws rather than
// return weaker randomness.
std::string RandomHex(std::size_t bytes) {
  std::string buf(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(buf.data()), static_cast<int>(bytes)) != 1) {
    throw std::runtime_error("no secure random source");
  }
  return toHex(reinterpret_cast<const unsigned char*>(buf.data()), bytes);
}

std::optional<std::map<std::string, std::string>> ParseDigestAuthorization(std::string_view header) {
  header = trim(header);
  // The scheme word is matched case-sensitively, after leading spaces and tabs are trimmed.
  if (!header.starts_with("Digest ")) return std::nullopt;
  header.remove_prefix(7);
  std::map<std::string, std::string> params;
  std::size_t i = 0;
  while (i < header.size()) {
    while (i < header.size() && (header[i] == ' ' || header[i] == ',')) ++i;
    if (i >= header.size()) break;
    std::size_t eq = header.find('=', i);
    if (eq == std::string_view::npos) return std::nullopt;
    std::string key(trim(header.substr(i, eq - i)));
    i = eq + 1;
    std::string value;
    // A quoted value takes each backslash-escaped character literally, and a missing closing quote
    // rejects the whole header. For example username="a\"b", qop=auth gives username a"b and qop
    // auth. A repeated key keeps its last value.
    if (i < header.size() && header[i] == '"') {
      ++i;
      bool closed = false;
      while (i < header.size()) {
        char c = header[i++];
        if (c == '\\' && i < header.size()) {
          value += header[i++];
        } else if (c == '"') {
          closed = true;
          break;
        } else {
          value += c;
        }
      }
      if (!closed) return std::nullopt;
    } else {
      // An unquoted value runs to the next comma and is trimmed.
      std::size_t end = header.find(',', i);
      if (end == std::string_view::npos) end = header.size();
      value = std::string(trim(header.substr(i, end - i)));
      i = end;
    }
    params[key] = value;
  }
  return params;
}

std::string ExpectedDigestResponse(std::string_view algorithm, const std::map<std::string, std::string>& p,
                                   std::string_view password, std::string_view method) {
  auto get = [&](const char* k) -> std::string {
    auto it = p.find(k);
    return it == p.end() ? std::string() : it->second;
  };
  // HA1 hashes user:realm:password and HA2 hashes method:uri. Without a qop the answer hashes
  // HA1:nonce:HA2; with one it hashes HA1:nonce:nc:cnonce:qop:HA2. A missing parameter reads as
  // "".
  std::string ha1 = HashHex(algorithm, get("username") + ":" + get("realm") + ":" + std::string(password));
  std::string ha2 = HashHex(algorithm, std::string(method) + ":" + get("uri"));
  std::string qop = get("qop");
  if (qop.empty()) return HashHex(algorithm, ha1 + ":" + get("nonce") + ":" + ha2);
  return HashHex(algorithm,
                 ha1 + ":" + get("nonce") + ":" + get("nc") + ":" + get("cnonce") + ":" + qop + ":" + ha2);
}

}  // namespace emulator
