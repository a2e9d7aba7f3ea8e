/*
 * Builds and reads URLs: form-style escaping of query keys and values, adding parameters to an
 * existing query, escaping path segments, hiding credentials before display, and parsing through
 * libcurl's URL API. WithQuery decodes the current query with QueryUnescape, appends the new pairs
 * and re-encodes everything with EncodeQuery, so the resulting query is sorted by key.
 * RedactSecrets and RedactURL both locate the user information with FindUserInfo. Origin, ParseURL
 * and ResolveReference all parse through ParseWeb, which accepts any scheme.
 */
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>

#include "base/strings.h"
#include "http/client.h"

namespace tessary::http {

namespace {

// The RFC 3986 unreserved set: letters, digits and "-_.~" pass through both escapers unchanged.
bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

// Upper-case hex, one escape per byte; e.g. c = 0x2F gives "%2F", from c >> 4 = 2 and c & 15 = 15.
void AppendPercent(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

// Accepts either case; -1 marks a byte that is not a hex digit.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Form decoding of one key or value; nullopt for a malformed escape.
std::optional<std::string> QueryUnescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      // A trailing "%" or "%4" has no room for two digits; e.g. for "%4", i = 0 and 0 + 2 >= 2.
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // E.g. "%2B" gives 2 * 16 + 11 = 43, a literal '+', whereas a bare '+' decodes to a space.
      out += static_cast<char>(hi * 16 + lo);
      // Skips the two digits; the loop's ++i then moves past the second one.
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

// Form encoding: a space becomes '+', e.g. "a b/c" gives "a+b%2Fc". Multibyte UTF-8 characters
// yield one %XX per byte.
std::string QueryEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (Unreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      AppendPercent(out, c);
    }
  }
  return out;
}

std::string EncodeQuery(const std::vector<std::pair<std::string, std::string>>& values) {
  // Sorts a copy by raw key bytes, before escaping; the stable sort keeps repeated keys in their
  // given order.
  std::vector<std::pair<std::string, std::string>> sorted = values;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [k, v] : sorted) {
    // '&' goes only between pairs, so an empty list gives "".
    if (!out.empty()) out += '&';
    out += QueryEscape(k);
    out += '=';
    out += QueryEscape(v);
  }
  return out;
}

std::string WithQuery(std::string_view url, const Query& query) {
  // With nothing to add, the URL is returned as it is, neither re-encoded nor re-sorted.
  if (query.empty()) return std::string(url);
  std::string_view fragment;
  // The fragment is split off first, so a '?' inside it is never taken as the query start; it is
  // put back at the end.
  if (auto hash = url.find('#'); hash != std::string_view::npos) {
    fragment = url.substr(hash);
    url = url.substr(0, hash);
  }
  std::string_view base = url, raw;
  if (auto q = url.find('?'); q != std::string_view::npos) {
    base = url.substr(0, q);
    raw = url.substr(q + 1);
  }
  std::vector<std::pair<std::string, std::string>> values;
  // Pairs that do not decode are dropped, as a standard query parser does when it re-encodes.
  while (!raw.empty()) {
    auto amp = raw.find('&');
    std::string_view pair = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    // Empty pairs, as in "a=1&&b=2" or after a trailing '&', are skipped.
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    auto key = QueryUnescape(pair.substr(0, eq));
    // A key without '=' gets an empty value, so "flag" comes out as "flag=".
    auto value =
        eq == std::string_view::npos ? std::optional<std::string>("") : QueryUnescape(pair.substr(eq + 1));
    if (!key || !value) continue;
    values.emplace_back(std::move(*key), std::move(*value));
  }
  // New pairs follow the old ones, so after the stable sort a new value for an existing key comes
  // after the old one, and both are kept.
  for (const auto& [k, v] : query) values.emplace_back(k, v);
  std::string out(base);
  out += '?';
  out += EncodeQuery(values);
  out += fragment;
  return out;
}

std::string PathEscape(std::string_view segment) {
  std::string out;
  // "." and ".." are escaped whole, as "%2E" and "%2E%2E", so they cannot act as dot segments;
  // dots inside longer segments stay literal.
  if (segment == "." || segment == "..") {
    for (unsigned char c : segment) AppendPercent(out, c);
    return out;
  }
  out.reserve(segment.size());
  // Unlike QueryEscape, a space becomes "%20", never '+'.
  for (unsigned char c : segment) {
    if (Unreserved(c)) {
      out += static_cast<char>(c);
    } else {
      AppendPercent(out, c);
    }
  }
  return out;
}

namespace {

// Parameter names that carry credentials: compared lower-cased and without '-' and '_', so that
// apiKey, api_key and api-key are one name.
bool SecretName(std::string_view raw) {
  // E.g. "API-Key" becomes "apikey" here.
  std::string name = AsciiLower(raw);
  std::erase_if(name, [](char c) { return c == '-' || c == '_'; });
  static constexpr std::string_view kExact[] = {"code", "sig", "pwd",   "pass",  "auth",
                                                "otp",  "jwt", "nonce", "cnonce"};
  static constexpr std::string_view kParts[] = {"token",         "password",   "passwd", "secret",
                                                "signature",     "credential", "apikey", "privatekey",
                                                "authorization", "session",    "cookie", "assertion"};
  // Short names count only as whole names, so "postcode" is not caught by "code".
  if (std::find(std::begin(kExact), std::end(kExact), name) != std::end(kExact)) return true;
  for (auto part : kParts) {
    if (name.find(part) != std::string::npos) return true;
  }
  // Any other name ending in "key", e.g. "accesskey", counts too.
  return name.ends_with("key");
}

// Redacts the values of credential parameters in "a=1&token=x"; other text is kept as it is.
std::string RedactParams(std::string_view params) {
  std::string out;
  // Runs at least once, so "" gives "" and a segment without '=' is copied unchanged.
  while (true) {
    auto amp = params.find('&');
    std::string_view pair = params.substr(0, amp);
    auto eq = pair.find('=');
    std::string_view name = pair.substr(0, eq);
    out += name;
    if (eq != std::string_view::npos) {
      out += '=';
      // The decoded name, so that "api%5Fkey" is caught as well.
      std::string decoded = QueryUnescape(name).value_or(std::string(name));
      std::string_view value = pair.substr(eq + 1);
      // Empty values stay empty ("token=" is kept); other values are copied raw, without decoding.
      out += SecretName(decoded) && !value.empty() ? std::string_view("[redacted]") : value;
    }
    if (amp == std::string_view::npos) break;
    out += '&';
    params.remove_prefix(amp + 1);
  }
  return out;
}

// Where the user information of an absolute URL is: it starts at `start` (just after "://") and
// its '@' is at `at`, npos when there is none.
struct UserInfo {
  std::size_t start = std::string_view::npos;
  std::size_t at = std::string_view::npos;
};
UserInfo FindUserInfo(std::string_view url) {
  UserInfo u;
  auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return u;
  u.start = scheme + 3;
  // find_first_of gives npos when there is no delimiter, so min clamps the authority to the end of
  // the string.
  std::size_t host_end = std::min(url.find_first_of("/?#", u.start), url.size());
  auto at = url.substr(u.start, host_end - u.start).rfind('@');
  if (at != std::string_view::npos) u.at = u.start + at;
  return u;
}

}  // namespace

std::string RedactSecrets(std::string_view url) {
  UserInfo u = FindUserInfo(url);
  std::string out;
  std::string_view rest = url;
  if (u.at != std::string_view::npos) {
    out = url.substr(0, u.start);
    out += "[redacted]";
    rest = url.substr(u.at);
  }
  // The path is copied unchanged; only the query and fragment pass through RedactParams.
  std::size_t mark = rest.find_first_of("?#");
  out += rest.substr(0, mark);
  while (mark != std::string_view::npos) {
    out += rest[mark];
    rest.remove_prefix(mark + 1);
    // A query ends at the fragment; a fragment runs to the end.
    mark = out.back() == '?' ? rest.find('#') : std::string_view::npos;
    out += RedactParams(rest.substr(0, mark));
  }
  return out;
}

std::string RedactURL(std::string_view url) {
  UserInfo u = FindUserInfo(url);
  if (u.at == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, u.start));
  out += url.substr(u.at + 1);
  return out;
}

namespace {

struct URLDeleter {
  // Lets URLHandle free the libcurl handle on every return path.
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using URLHandle = std::unique_ptr<CURLU, URLDeleter>;

std::optional<std::string> Part(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  // Any error or absent part gives nullopt; libcurl's string is copied, then released with
  // curl_free.
  if (curl_url_get(u, part, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

// Only web addresses have an origin worth comparing; anything else is refused by callers. `rc`,
// when given, receives why the URL could not be parsed.
URLHandle ParseWeb(std::string_view url, CURLUcode* rc = nullptr) {
  // A null handle from curl_url is reported as CURLUE_OUT_OF_MEMORY; the std::string copy supplies
  // the NUL terminator that libcurl needs.
  URLHandle u(curl_url());
  const CURLUcode got =
      u ? curl_url_set(u.get(), CURLUPART_URL, std::string(url).c_str(), CURLU_NON_SUPPORT_SCHEME)
        : CURLUE_OUT_OF_MEMORY;
  if (rc != nullptr) *rc = got;
  if (got != CURLUE_OK) return nullptr;
  return u;
}

}  // namespace

std::string Origin(std::string_view url) {
  URLHandle u = ParseWeb(url);
  if (!u) return "";
  auto scheme = Part(u.get(), CURLUPART_SCHEME);
  auto host = Part(u.get(), CURLUPART_HOST);
  auto port = Part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || host->empty()) return "";
  std::string out = *scheme + "://" + *host;
  if (port) out += ":" + *port;
  return AsciiLower(out);
}

Result<URLParts> ParseURL(std::string_view url) {
  CURLUcode rc = CURLUE_OK;
  URLHandle u = ParseWeb(url, &rc);
  if (!u) {
    std::string why = curl_url_strerror(rc);
    // Only the first letter of libcurl's message is lower-cased before it becomes the error text.
    if (!why.empty()) why[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(why[0])));
    return Fail(Error(why));
  }
  URLParts parts;
  parts.scheme = AsciiLower(Part(u.get(), CURLUPART_SCHEME).value_or(""));
  parts.host = Part(u.get(), CURLUPART_HOST).value_or("");
  // No default-port flag here, so the port is empty unless the URL states one, unlike in Origin.
  parts.port = Part(u.get(), CURLUPART_PORT).value_or("");
  parts.path = Part(u.get(), CURLUPART_PATH).value_or("");
  // The URL as libcurl renders it after parsing, or the input when that fails.
  parts.url = Part(u.get(), CURLUPART_URL).value_or(std::string(url));
  return parts;
}

std::string ResolveReference(std::string_view base, std::string_view ref) {
  URLHandle u = ParseWeb(base);
  if (!u) return "";
  std::string text(ref);
  // Setting the URL on a handle that already holds `base` resolves `ref` against it; an absolute
  // `ref` replaces it. Any failure gives "".
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return "";
  return Part(u.get(), CURLUPART_URL).value_or("");
}

}  // namespace tessary::http
