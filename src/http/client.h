#pragma once
// The program's HTTP layer: one request in, one response out, over libcurl.
//
// A Transport sends a Request and returns the Response as soon as its status line and headers
// have arrived; the body is then read from Response::body as a stream, and the transfer ends
// when the body is read to its end or the Response is destroyed. Every transfer watches the
// caller's Context, so cancelling the command aborts it. TLS peers are always verified, and
// proxies and trusted authorities come from the settings read at startup (see network.h).
//
// Nothing a server does can make a transfer hold the process forever or grow it without end: a
// connection must be made within a limit, a transfer on which no byte moves for a while fails,
// and bodies read into memory have a size limit.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace tessary::http {

// Header fields in the order they were added; names compare without regard to case.
class Headers {
 public:
  // The first value of `name`, or "" when there is none.
  std::string Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  std::vector<std::string> Values(std::string_view name) const;
  // Replaces every field called `name` with one field.
  void Set(std::string_view name, std::string_view value);
  void Add(std::string_view name, std::string_view value);
  void Del(std::string_view name);
  const std::vector<std::pair<std::string, std::string>>& All() const { return fields_; }
  bool Empty() const { return fields_.empty(); }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// A source of body bytes read from front to back.
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  // Copies up to `n` bytes into `buf`; 0 means the end of the stream.
  virtual Result<std::size_t> Read(char* buf, std::size_t n) = 0;
};

// A reader over bytes held in memory.
std::unique_ptr<BodyReader> BytesReader(std::string bytes);

// Reads `r` to its end.
Result<std::string> ReadAll(BodyReader& r);

// Payload of the error of a body that is larger than the limit it was read with.
struct BodyTooLarge {
  std::size_t limit = 0;
};
// Reads `r` to its end, failing with BodyTooLarge as soon as more than `limit` bytes arrive.
Result<std::string> ReadAll(BodyReader& r, std::size_t limit);

// The limits on a response body read into memory: a JSON document, and the body of an error
// answer (which is shown to the user at most).
inline constexpr std::size_t kMaxJSONBody = std::size_t{64} << 20;
inline constexpr std::size_t kMaxErrorBody = std::size_t{1} << 20;

// "64 MiB", "16 KiB", "100 bytes".
std::string SizeText(std::size_t bytes);

// Supplies a fresh reader over the same body, for bodies that can be sent again (redirects,
// authentication retries).
using BodyFactory = std::function<Result<std::unique_ptr<BodyReader>>()>;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  // Absent means no body.
  std::shared_ptr<BodyReader> body;
  // Set when the body can be obtained again; empty when it can be read only once.
  BodyFactory get_body;
  // Length of the body in bytes, or -1 when unknown (sent chunked).
  std::int64_t content_length = -1;
  // The request carries secrets in its body (a login). Such a request, and every request with an
  // Authorization header, follows redirects only within its own origin, so that a server cannot
  // send the secrets on to another host or over plain HTTP.
  bool credentials = false;

  // A request whose body is `bytes`, replayable and of known length.
  void SetBody(std::string bytes);
};

struct Response {
  int status = 0;
  // The numeric status, a blank and the standard reason phrase: "404 Not Found".
  std::string status_line;
  Headers headers;
  // Never null; reading it to its end (or destroying it) finishes the transfer.
  std::unique_ptr<BodyReader> body;
  // From Content-Length, or -1 when the server did not say.
  std::int64_t content_length = -1;
  // The final URL after redirects.
  std::string url;

  // Reads the body to its end; a body larger than `limit` fails with an error that names the
  // host and the limit (and carries BodyTooLarge).
  Result<std::string> ReadBody(std::size_t limit = kMaxJSONBody);
};

// Go-style method names in messages ("Get", "Post"), which read better in sentences.
std::string MethodWord(std::string_view method);

// "404 Not Found" for 404; the number alone for codes without a standard phrase.
std::string StatusLine(int status);

// Payload of every error a transport returns for a transfer that did not complete; commands
// turn the kind into their own messages.
struct TransportError {
  // Reset: the connection was dropped before an answer arrived (reset, or closed with nothing).
  enum class Kind { kTimeout, kCanceled, kConnect, kReset, kResolve, kTLS, kOther };
  Kind kind = Kind::kOther;
};
// True when `err` carries a TransportError of that kind.
bool IsTransportKind(const Error& err, TransportError::Kind kind);

// Anything that can carry out a request. The digest transport of the cloud platform client
// wraps the plain one; tests substitute their own.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual Result<Response> Do(const Context& ctx, Request req) = 0;
};

enum class FollowRedirects { kNo, kYes };

// How long a connection may take to be made.
inline constexpr std::chrono::milliseconds kConnectTimeout{30000};
// How long a transfer may go without a byte moving in either direction: 60 seconds, unless the
// environment variable TESSARY_HTTP_STALL_TIMEOUT gives a number of seconds (read once per
// process; tests shorten the limit with it).
std::chrono::milliseconds DefaultStallTimeout();

struct TransportOptions {
  // Limit for the whole exchange, body reading included; zero means none. A transfer that keeps
  // moving is otherwise never cut off.
  std::chrono::milliseconds timeout{0};
  std::chrono::milliseconds connect_timeout = kConnectTimeout;
  // Zero means DefaultStallTimeout().
  std::chrono::milliseconds stall_timeout{0};
  // Redirects are followed up to ten times; never to another origin for a request that carries
  // credentials (see Request::credentials).
  FollowRedirects follow_redirects = FollowRedirects::kYes;
};

// The plain libcurl transport.
std::shared_ptr<Transport> NewTransport(TransportOptions options = {});

// Fetches hosting files by their public address with a plain GET and no credentials.
class AssetClient {
 public:
  virtual ~AssetClient() = default;
  virtual Result<Response> Get(const Context& ctx, std::string_view url) = 0;
};
std::shared_ptr<AssetClient> NewAssetClient(std::shared_ptr<Transport> transport = nullptr);

// ---- URLs ----

using Query = std::map<std::string, std::string>;

// Adds each entry of `query` to the query of `url` (a key already present gets a second value)
// and re-encodes the whole query in form encoding with the keys sorted. An empty map leaves the
// URL untouched. The fragment, if any, is kept.
std::string WithQuery(std::string_view url, const Query& query);
inline void IncludeQuery(Request& req, const Query& query) { req.url = WithQuery(req.url, query); }

// Form encoding of one key or value: blanks become '+', bytes other than letters, digits and
// "-_.~" become %XX.
std::string QueryEscape(std::string_view s);
// Encodes `values` (a key may repeat) with the keys sorted, keeping the order of a key's values.
std::string EncodeQuery(const std::vector<std::pair<std::string, std::string>>& values);

// Escapes one path segment so that no value can change which endpoint a URL names: '/', '?',
// '#', '%', blanks and other reserved or non-ASCII bytes become %XX, and the segments "." and
// ".." are encoded whole. Letters, digits and "-_.~" pass unchanged, so hexadecimal IDs do too.
std::string PathEscape(std::string_view segment);

// The URL with any user information removed, for messages.
std::string RedactURL(std::string_view url);
// The URL as a trace may show it: user information, and the values of query and fragment
// parameters whose names look like credentials (token, password, apiKey, signature, code...),
// are replaced by "[redacted]"; everything else is kept, so the address stays recognisable.
std::string RedactSecrets(std::string_view url);

// The scheme, host and port of an absolute URL, lower-cased and with the scheme's default port
// filled in ("https://example.test:443"); "" when the URL cannot be parsed.
std::string Origin(std::string_view url);
// An absolute URL taken apart; the error says why it cannot be parsed.
struct URLParts {
  std::string scheme;  // lower-cased
  std::string host;    // as written; an IPv6 address keeps its brackets
  std::string port;    // "" when the URL gives none
  std::string path;
  std::string url;  // the whole URL, normalised
};
Result<URLParts> ParseURL(std::string_view url);
// `ref` (absolute or relative, as in a Location header) resolved against `base`; "" when either
// cannot be parsed.
std::string ResolveReference(std::string_view base, std::string_view ref);

}  // namespace tessary::http
