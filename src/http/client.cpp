/*
 * Implements the in-memory side of the HTTP layer: header fields matched without regard to case, a
 * reader over bytes already held, bounded reading of a body into a text, the text forms of sizes,
 * methods and status codes, and an asset client that only forwards a bare GET to a Transport.
 * Response::ReadBody checks the declared length, then reads through readAll with room set aside
 * from that length. Request::SetBody keeps the bytes in one shared text, so that the first reader
 * and every replay read the same body.
 */
#include "http/client.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "base/format.h"

namespace tessary::http {

namespace {

// Different lengths fail at once; each byte goes through unsigned char before tolower, since
// passing a negative char to tolower is undefined.
bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// pos_ never passes bytes_.size(), so the subtraction cannot wrap; at the end every Read returns
// 0. Example: 5 bytes read with n = 3 give 3, then 2, then 0.
class MemoryReader : public BodyReader {
 public:
  explicit MemoryReader(std::string bytes) : bytes_(std::move(bytes)) {}
  Result<std::size_t> Read(char* buf, std::size_t n) override {
    std::size_t k = std::min(n, bytes_.size() - pos_);
    std::memcpy(buf, bytes_.data() + pos_, k);
    pos_ += k;
    return k;
  }

 private:
  std::string bytes_;
  std::size_t pos_ = 0;
};

// The request has no headers and no body, so Request::credentials stays false and the transport
// may follow redirects to other origins.
class PlainAssetClient : public AssetClient {
 public:
  explicit PlainAssetClient(std::shared_ptr<Transport> t) : transport_(std::move(t)) {}
  Result<Response> Get(const Context& ctx, std::string_view url) override {
    Request req;
    req.method = "GET";
    req.url = std::string(url);
    return transport_->Do(ctx, std::move(req));
  }

 private:
  std::shared_ptr<Transport> transport_;
};

}  // namespace

// Fields are searched in the order they were added, so the earliest match wins; an empty value and
// an absent field both give "", and Has tells them apart.
std::string Headers::Get(std::string_view name) const {
  for (const auto& [k, v] : fields_) {
    if (EqualFold(k, name)) return v;
  }
  return "";
}

bool Headers::Has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(),
                     [&](const auto& kv) { return EqualFold(kv.first, name); });
}

std::vector<std::string> Headers::Values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : fields_) {
    if (EqualFold(k, name)) out.push_back(v);
  }
  return out;
}

// Del runs first, so the new field goes to the end of the order, not to the place of the old one.
void Headers::Set(std::string_view name, std::string_view value) {
  Del(name);
  Add(name, value);
}

void Headers::Add(std::string_view name, std::string_view value) { fields_.emplace_back(name, value); }

void Headers::Del(std::string_view name) {
  std::erase_if(fields_, [&](const auto& kv) { return EqualFold(kv.first, name); });
}

std::unique_ptr<BodyReader> BytesReader(std::string bytes) {
  return std::make_unique<MemoryReader>(std::move(bytes));
}

// The largest size a string can hold serves as the limit, so in practice the size check in readAll
// never fires.
Result<std::string> ReadAll(BodyReader& r) { return ReadAll(r, std::string().max_size()); }

namespace {

// Reads `r` to its end into a text that has room for `reserve` bytes from the start.
Result<std::string> readAll(BodyReader& r, std::size_t limit, std::size_t reserve) {
  std::string out;
  out.reserve(reserve);
  char buf[16384];
  for (;;) {
    auto n = r.Read(buf, sizeof buf);
    if (!n) return Fail(n.error());
    if (*n == 0) return out;
    // Comparing against the room left, rather than adding, cannot overflow, because out.size()
    // never exceeds limit. Example: limit 10 with 8 bytes held and 3 read gives 3 > 2, a failure;
    // a body of exactly 10 bytes passes.
    if (*n > limit - out.size()) {
      return Fail(
          Error(Sprintf("body is larger than the limit of %s", SizeText(limit)), BodyTooLarge{limit}));
    }
    out.append(buf, *n);
  }
}

}  // namespace

Result<std::string> ReadAll(BodyReader& r, std::size_t limit) { return readAll(r, limit, 0); }

// Only exact multiples take a larger unit: 64 << 20 gives "64 MiB", 16384 gives "16 KiB", and 1536
// gives "1536 bytes".
std::string SizeText(std::size_t bytes) {
  if (bytes >= (std::size_t{1} << 20) && bytes % (std::size_t{1} << 20) == 0)
    return Sprintf("%d MiB", bytes >> 20);
  if (bytes >= 1024 && bytes % 1024 == 0) return Sprintf("%d KiB", bytes >> 10);
  return Sprintf("%d bytes", bytes);
}

// The message names the origin; a URL that Origin cannot parse is shown redacted instead. A length
// of -1 skips the early check.
Result<std::string> Response::ReadBody(std::size_t limit) {
  std::string origin = Origin(url);
  if (origin.empty()) origin = RedactURL(url);
  // A declared length over the limit fails before anything is read.
  if (content_length >= 0 && static_cast<std::uint64_t>(content_length) > limit) {
    return Fail(Error(Sprintf("response from %s is larger than the limit of %s", origin, SizeText(limit)),
                      BodyTooLarge{limit}));
  }
  // A declared length (within the limit) is set aside at once: growing the text as it arrives
  // would hold up to twice and more of a large answer while it is copied.
  auto bytes = readAll(*body, limit, content_length > 0 ? static_cast<std::size_t>(content_length) : 0);
  // The error from readAll is replaced by one that names the origin; any other error is returned
  // as it came.
  if (!bytes && bytes.error().Is<BodyTooLarge>()) {
    // The rest is not read: dropping the body ends the transfer.
    body = BytesReader("");
    return Fail(Error(Sprintf("response from %s is larger than the limit of %s", origin, SizeText(limit)),
                      BodyTooLarge{limit}));
  }
  return bytes;
}

// BytesReader takes its text by value, so the first reader and each reader the factory makes get
// their own copy of the shared bytes.
void Request::SetBody(std::string bytes) {
  content_length = static_cast<std::int64_t>(bytes.size());
  auto shared = std::make_shared<const std::string>(std::move(bytes));
  body = BytesReader(*shared);
  get_body = [shared]() -> Result<std::unique_ptr<BodyReader>> { return BytesReader(*shared); };
}

// The first character is kept as written and the rest are lowered: "POST" becomes "Post", and ""
// stays "".
std::string MethodWord(std::string_view method) {
  std::string out;
  for (std::size_t i = 0; i < method.size(); ++i) {
    char c = method[i];
    out += i == 0 ? c : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// Codes without a case here give the number alone, e.g. 299 gives "299"; the curl transport then
// adds the server's own reason phrase.
std::string StatusLine(int status) {
  const char* reason = nullptr;
  switch (status) {
    case 100:
      reason = "Continue";
      break;
    case 101:
      reason = "Switching Protocols";
      break;
    case 200:
      reason = "OK";
      break;
    case 201:
      reason = "Created";
      break;
    case 202:
      reason = "Accepted";
      break;
    case 203:
      reason = "Non-Authoritative Information";
      break;
    case 204:
      reason = "No Content";
      break;
    case 205:
      reason = "Reset Content";
      break;
    case 206:
      reason = "Partial Content";
      break;
    case 300:
      reason = "Multiple Choices";
      break;
    case 301:
      reason = "Moved Permanently";
      break;
    case 302:
      reason = "Found";
      break;
    case 303:
      reason = "See Other";
      break;
    case 304:
      reason = "Not Modified";
      break;
    case 307:
      reason = "Temporary Redirect";
      break;
    case 308:
      reason = "Permanent Redirect";
      break;
    case 400:
      reason = "Bad Request";
      break;
    case 401:
      reason = "Unauthorized";
      break;
    case 402:
      reason = "Payment Required";
      break;
    case 403:
      reason = "Forbidden";
      break;
    case 404:
      reason = "Not Found";
      break;
    case 405:
      reason = "Method Not Allowed";
      break;
    case 406:
      reason = "Not Acceptable";
      break;
    case 407:
      reason = "Proxy Authentication Required";
      break;
    case 408:
      reason = "Request Timeout";
      break;
    case 409:
      reason = "Conflict";
      break;
    case 410:
      reason = "Gone";
      break;
    case 411:
      reason = "Length Required";
      break;
    case 412:
      reason = "Precondition Failed";
      break;
    case 413:
      reason = "Request Entity Too Large";
      break;
    case 414:
      reason = "Request URI Too Long";
      break;
    case 415:
      reason = "Unsupported Media Type";
      break;
    case 416:
      reason = "Requested Range Not Satisfiable";
      break;
    case 417:
      reason = "Expectation Failed";
      break;
    case 418:
      reason = "I'm a teapot";
      break;
    case 422:
      reason = "Unprocessable Entity";
      break;
    case 423:
      reason = "Locked";
      break;
    case 424:
      reason = "Failed Dependency";
      break;
    case 425:
      reason = "Too Early";
      break;
    case 426:
      reason = "Upgrade Required";
      break;
    case 428:
      reason = "Precondition Required";
      break;
    case 429:
      reason = "Too Many Requests";
      break;
    case 431:
      reason = "Request Header Fields Too Large";
      break;
    case 451:
      reason = "Unavailable For Legal Reasons";
      break;
    case 500:
      reason = "Internal Server Error";
      break;
    case 501:
      reason = "Not Implemented";
      break;
    case 502:
      reason = "Bad Gateway";
      break;
    case 503:
      reason = "Service Unavailable";
      break;
    case 504:
      reason = "Gateway Timeout";
      break;
    case 505:
      reason = "HTTP Version Not Supported";
      break;
    case 507:
      reason = "Insufficient Storage";
      break;
    case 508:
      reason = "Loop Detected";
      break;
    case 511:
      reason = "Network Authentication Required";
      break;
    default:
      break;
  }
  std::string line = std::to_string(status);
  if (reason != nullptr) {
    line += ' ';
    line += reason;
  }
  return line;
}

// An error that carries no TransportError gives false for every kind.
bool IsTransportKind(const Error& err, TransportError::Kind kind) {
  const TransportError* t = err.As<TransportError>();
  return t != nullptr && t->kind == kind;
}

// With no transport given, one is made with default options, so redirects are followed and the
// default stall limit applies.
std::shared_ptr<AssetClient> NewAssetClient(std::shared_ptr<Transport> transport) {
  if (!transport) transport = NewTransport();
  return std::make_shared<PlainAssetClient>(std::move(transport));
}

}  // namespace tessary::http
