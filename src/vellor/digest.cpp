/*
 * Implements HTTP Digest authentication as a transport wrapper. DigestTransport::Do sends a
 * request once and only acts on a 401 that carries a WWW-Authenticate header. It then drains and
 * drops the short answer, parses the challenge with ParseChallenge and computes the Authorization
 * header with AuthorizationFor. Finally it sends the request again with that header. Before the
 * first send, the request body is made repeatable, because the body is needed for both sends.
 */
#include "vellor/digest.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>

#include "base/format.h"
#include "vellor/client.h"

namespace tessary::vellor {

namespace {

// At most this much of a 401 answer is drained before it is dropped.
constexpr std::size_t kMaxDrain = 2048;

// An all-whitespace input gives an empty view.
std::string_view TrimSpace(std::string_view s) {
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Every leading and trailing quote is stripped, not just one matched pair.
std::string_view TrimQuotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

// Each byte becomes two lowercase hex digits, high nibble first, so the bytes 0x0f and 0xa0 give
// "0fa0".
std::string Hex(const unsigned char* data, std::size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    out += kHex[data[i] >> 4];
    out += kHex[data[i] & 15];
  }
  return out;
}

using HashFn = std::string (*)(std::string_view);

std::string Digest(const EVP_MD* md, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out, &len, md, nullptr);
  return Hex(out, len);
}
std::string MD5Hex(std::string_view data) { return Digest(EVP_md5(), data); }
std::string SHA256Hex(std::string_view data) { return Digest(EVP_sha256(), data); }

// Eight random bytes give a client nonce of 16 hex characters; if the random source fails, the
// call fails instead of using a weaker nonce.
Result<std::string> RandomCnonce() {
  std::array<unsigned char, 8> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    return Fail(Error("cannot read the secure random source"));
  }
  return Hex(bytes.data(), bytes.size());
}

// The path and query of a URL, as the request line carries them.
std::string RequestURI(std::string_view url) {
  // The fragment is cut off first, because it is never part of the request line.
  if (auto hash = url.find('#'); hash != std::string_view::npos) url = url.substr(0, hash);
  auto scheme = url.find("://");
  // The search for the path starts after "://", so the slashes of the scheme are not taken as the
  // path.
  std::size_t from = scheme == std::string_view::npos ? 0 : scheme + 3;
  auto start = url.find_first_of("/?", from);
  if (start == std::string_view::npos) return "/";
  std::string uri(url.substr(start));
  if (uri.front() == '?') uri.insert(uri.begin(), '/');
  return uri;
}

}  // namespace

Result<Challenge> ParseChallenge(std::string_view header) {
  std::string_view s = TrimSpace(header);
  // Only the "Digest " scheme with something after it is accepted.
  if (!s.starts_with("Digest ") || s.size() <= 6) return Fail(ErrBadChallenge());
  std::string_view rest = TrimSpace(s.substr(7));
  Challenge c;
  bool algorithm_named = false;
  for (;;) {
    // Parameters are split on ", ", so each part must be key=value, and the value's surrounding
    // quotes are removed.
    auto sep = rest.find(", ");
    std::string_view part = rest.substr(0, sep);
    auto eq = part.find('=');
    if (eq == std::string_view::npos) return Fail(ErrBadChallenge());
    std::string_view key = part.substr(0, eq);
    std::string value(TrimQuotes(part.substr(eq + 1)));
    if (key == "realm") {
      c.realm = std::move(value);
    } else if (key == "domain") {
      c.domain = std::move(value);
    } else if (key == "nonce") {
      c.nonce = std::move(value);
    } else if (key == "opaque") {
      c.opaque = std::move(value);
    } else if (key == "stale") {
      c.stale = std::move(value);
    } else if (key == "algorithm") {
      c.algorithm = std::move(value);
      algorithm_named = true;
    } else if (key == "qop") {
      c.qop = std::move(value);
    } else {
      // Any parameter not listed above makes the whole challenge invalid.
      return Fail(ErrBadChallenge());
    }
    if (sep == std::string_view::npos) break;
    rest = rest.substr(sep + 2);
  }
  // A challenge that does not name its algorithm is treated as MD5.
  if (!algorithm_named) c.algorithm = "MD5";
  return c;
}

Result<std::string> AuthorizationFor(const Challenge& challenge, std::string_view username,
                                     std::string_view password, std::string_view method, std::string_view uri,
                                     const CnonceSource& cnonce) {
  // Only MD5 and SHA-256 are supported; any other algorithm name fails before anything is hashed.
  HashFn hash = nullptr;
  if (challenge.algorithm == "MD5") {
    hash = MD5Hex;
  } else if (challenge.algorithm == "SHA-256") {
    hash = SHA256Hex;
  } else {
    return Fail(ErrAlgNotImplemented());
  }
  // Besides no qop, only a qop of exactly "auth" is accepted; a list of options or "auth-int"
  // fails.
  if (!challenge.qop.empty() && challenge.qop != "auth") return Fail(ErrAlgNotImplemented());

  const std::string nc = "00000001";  // one authentication per request, so the count is always 1
  // HA1 hashes user, realm and password, and HA2 hashes the method and request URI; the response
  // is then built from both.
  std::string ha1 = hash(Sprintf("%s:%s:%s", username, challenge.realm, password));
  std::string ha2 = hash(Sprintf("%s:%s", method, uri));
  std::string response, client_nonce;
  // With qop, the client nonce and the count are folded into the response; without qop, only the
  // server nonce joins HA1 and HA2.
  if (challenge.qop == "auth") {
    // A given nonce source replaces the random one, which makes the response predictable.
    auto got = cnonce ? cnonce() : RandomCnonce();
    if (!got) return Fail(got.error());
    client_nonce = std::move(*got);
    response = hash(Sprintf("%s:%s:%s:%s:%s:%s", ha1, challenge.nonce, nc, client_nonce, challenge.qop, ha2));
  } else {
    response = hash(Sprintf("%s:%s:%s", ha1, challenge.nonce, ha2));
  }

  std::string out = Sprintf("Digest username=%s, realm=%s, nonce=%s, uri=%s, response=%s", Quote(username),
                            Quote(challenge.realm), Quote(challenge.nonce), Quote(uri), Quote(response));
  // The optional parameters are echoed only when the challenge has them; the cnonce goes out
  // quoted and the count unquoted.
  if (!challenge.algorithm.empty()) out += ", algorithm=" + Quote(challenge.algorithm);
  if (!challenge.opaque.empty()) out += ", opaque=" + Quote(challenge.opaque);
  if (!challenge.qop.empty())
    out += Sprintf(", qop=%s, nc=%s, cnonce=%s", challenge.qop, nc, Quote(client_nonce));
  return out;
}

Result<http::Response> DigestTransport::Do(const Context& ctx, http::Request req) {
  if (!transport_) return Fail(ErrNilTransport());

  // A body that cannot be produced again is held in memory so that it can be sent twice.
  if (req.body && !req.get_body) {
    auto bytes = http::ReadAll(*req.body);
    if (!bytes) return Fail(bytes.error());
    req.SetBody(std::move(*bytes));
  }
  http::Request copy = req;
  // The copy is made before the first send consumes the request; its body is left empty and
  // rebuilt only if a second send is needed.
  copy.body = nullptr;

  auto first = transport_->Do(ctx, std::move(req));
  if (!first) return first;
  // Any answer other than 401, or a transport failure, is returned as it is, so requests that need
  // no authentication cost one round trip.
  if (first->status != 401) return first;

  std::string header = first->headers.Get("WWW-Authenticate");
  // A 401 without a challenge cannot be answered and is passed back to the caller.
  if (header.empty()) return first;
  // An unknown length (below zero) or one of at most kMaxDrain bytes is drained up to kMaxDrain
  // bytes; a longer answer is dropped without reading.
  if (first->content_length < 0 || static_cast<std::size_t>(first->content_length) <= kMaxDrain) {
    // Draining a short answer lets the connection end cleanly; errors here change nothing.
    char buf[kMaxDrain];
    std::size_t total = 0;
    while (total < kMaxDrain) {
      auto n = first->body->Read(buf, kMaxDrain - total);
      if (!n || *n == 0) break;
      total += *n;
    }
  }
  first->body.reset();

  auto challenge = ParseChallenge(header);
  if (!challenge) return Fail(challenge.error());
  // The digest uses the path and query as the request line carries them, not the full URL.
  auto auth = AuthorizationFor(*challenge, username_, password_, copy.method, RequestURI(copy.url));
  if (!auth) return Fail(auth.error());

  // The second send gets a fresh body from get_body, because the first send consumed the original.
  if (copy.get_body) {
    auto fresh = copy.get_body();
    if (!fresh) return Fail(fresh.error());
    copy.body = std::move(*fresh);
  }
  copy.headers.Set("Authorization", *auth);
  // The answer to the authenticated retry is returned as it is, even if it is another 401.
  return transport_->Do(ctx, std::move(copy));
}

}  // namespace tessary::vellor
