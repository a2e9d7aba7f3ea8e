#include "dosk/client.h"

#include <cmath>
#include <limits>
#include <utility>

#include "base/feedback.h"
#include "base/format.h"
#include "dosk/internal.h"
#include "http/retry.h"

namespace tessary::dosk {

namespace {

constexpr std::string_view kInvalidSessionCode = "InvalidSession";
using detail::kMaxJSONDepth;
// A token is put into a header line and into the profile file; anything longer than this, or
// holding a line break, is not a token the service issued.
constexpr std::size_t kMaxTokenSize = 16 * 1024;

// Builds the document as the library's own reader does, but stops at the depth limit.
class DepthLimitedReader {
 public:
  using json = nlohmann::json;
  explicit DepthLimitedReader(json& out) : dom_(out, false) {}
  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(json::number_float_t v, const json::string_t& s) { return dom_.number_float(v, s); }
  bool string(json::string_t& v) { return dom_.string(v); }
  bool binary(json::binary_t& v) { return dom_.binary(v); }
  bool start_object(std::size_t n) { return enter() && dom_.start_object(n); }
  bool key(json::string_t& k) { return dom_.key(k); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return enter() && dom_.start_array(n); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    invalid = true;
    return false;
  }
  bool too_deep = false;
  bool invalid = false;

 private:
  bool enter() {
    if (++depth_ <= kMaxJSONDepth) return true;
    too_deep = true;
    return false;
  }
  nlohmann::detail::json_sax_dom_parser<json> dom_;
  int depth_ = 0;
};

// Decodes the body of a non-2xx answer. Only a failure to read the body is an error; a body
// that is not the service's JSON error still makes a ServerError.
Result<ServerError> decodeServerError(http::Response& resp) {
  // An error answer is only ever shown; a larger one is not an answer of the service.
  Result<std::string> body = resp.ReadBody(http::kMaxErrorBody);
  if (!body) return Fail(body.error());
  ServerError se;
  if (body->empty()) {
    se.Message = resp.status_line;
    return se;
  }
  // Parsed in document order, so that a code read before a malformed member survives.
  nlohmann::ordered_json j = nlohmann::ordered_json::parse(*body, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded() || !(j.is_object() || j.is_null())) {
    se.Message = *body;
    return se;
  }
  if (j.is_null()) return se;
  for (const auto& [key, value] : j.items()) {
    if (key == "error_code") {
      if (value.is_null()) continue;
      if (!value.is_string()) {
        se.Message = *body;
        return se;
      }
      se.Code = value.get<std::string>();
    } else if (key == "error") {
      if (value.is_null()) continue;
      if (!value.is_string()) {
        se.Message = *body;
        return se;
      }
      se.Message = value.get<std::string>();
    } else if (key == "app_diffs") {
      if (value.is_null()) continue;
      bool ok = value.is_array();
      std::vector<std::string> diffs;
      if (ok) {
        for (const auto& d : value) {
          if (!d.is_string()) {
            ok = false;
            break;
          }
          diffs.push_back(d.get<std::string>());
        }
      }
      if (!ok) {
        se.Message = *body;
        return se;
      }
      se.AppDiffs = std::move(diffs);
    }
  }
  return se;
}

}  // namespace

Error NewServerError(ServerError se) {
  std::string msg = se.Message;
  return Error(std::move(msg), std::move(se));
}

Error ErrServerUnavailable() { return Error("Tessary server is not available", ServerUnavailable{}); }

std::string PathSegment(std::string_view id) { return http::PathEscape(id); }

Client::Client(std::string base_url, profile::Profile* profile, std::shared_ptr<http::Transport> transport)
    : base_url_(std::move(base_url)),
      profile_(profile),
      transport_(transport ? std::move(transport) : http::WithRetries(http::NewTransport())) {}

Client::Client() = default;
Client::~Client() = default;

Result<http::Response> Client::send(const Context& ctx, std::string_view method, std::string_view path,
                                    const RequestOptions& opts, const std::string& token) {
  if (!transport_) return Fail(Error("the admin client has no transport"));
  http::Request req;
  req.method = std::string(method);
  req.url = base_url_ + std::string(path);
  if (!opts.Query.empty()) req.url = http::WithQuery(req.url, opts.Query);
  req.headers.Set("X-DOSK-Request-Origin", RequestOrigin);
  if (!opts.ContentType.empty()) req.headers.Set("Content-Type", opts.ContentType);
  if (!opts.Accept.empty()) req.headers.Set("Accept", opts.Accept);
  if (!token.empty()) req.headers.Set("Authorization", "Bearer " + token);
  // What goes to the admin API (login keys, secrets, app configurations) is for the admin API
  // alone: such a request follows no redirect to another origin.
  req.credentials = opts.Body.has_value() || opts.OpenBody != nullptr;
  if (opts.OpenBody) {
    // The body is opened here, so that a file gone since it was chosen fails before anything is
    // sent; the transport opens it again for every attempt.
    Result<std::unique_ptr<http::BodyReader>> first = opts.OpenBody();
    if (!first) return Fail(first.error());
    req.body = std::move(*first);
    req.get_body = opts.OpenBody;
    req.content_length = opts.BodyLength;
  } else if (opts.Body) {
    // Bytes in memory are their own replay copy.
    req.SetBody(*opts.Body);
  }
  return transport_->Do(ctx, std::move(req));
}

Result<http::Response> Client::Do(const Context& ctx, std::string_view method, std::string_view path,
                                  RequestOptions opts) {
  Result<std::string> token = bearerToken(opts);
  if (!token) return Fail(token.error());

  Result<http::Response> resp = send(ctx, method, path, opts, *token);
  if (!resp) return resp;
  if (resp->status >= 200 && resp->status <= 299) return resp;

  Result<ServerError> se = decodeServerError(*resp);
  if (!se) return Fail(se.error());
  se->StatusCode = resp->status;
  if (opts.PreventRefresh || se->Code != kInvalidSessionCode) return Fail(NewServerError(std::move(*se)));
  return replayWithNewSession(ctx, method, path, std::move(opts), *token);
}

Result<http::Response> Client::DoJSON(const Context& ctx, std::string_view method, std::string_view path,
                                      const nlohmann::ordered_json& payload, RequestOptions opts) {
  std::string body;
  try {
    body = payload.dump();
  } catch (const nlohmann::json::exception& e) {
    return Fail(Errorf("failed to encode request body: %s", e.what()));
  }
  opts.Body = std::move(body);
  opts.OpenBody = nullptr;
  opts.ContentType = "application/json";
  return Do(ctx, method, path, std::move(opts));
}

namespace detail {

std::string appPath(std::string_view g, std::string_view a) {
  return Sprintf("/api/admin/v3.0/groups/%s/apps/%s", PathSegment(g), PathSegment(a));
}

Result<void> ExpectStatus(const http::Response& resp, int want, std::string_view action) {
  if (resp.status != want) return Fail(feedback::ErrUnexpectedStatusCode(action, resp.status));
  return {};
}

Result<void> ExpectNoContent(Result<http::Response> resp, int want, std::string_view action) {
  if (!resp) return Fail(resp.error());
  if (auto s = ExpectStatus(*resp, want, action); !s) return Fail(s.error());
  (void)resp->ReadBody();
  return {};
}

Result<nlohmann::json> ReadJSON(http::Response& resp) {
  Result<std::string> body = resp.ReadBody(http::kMaxJSONBody);
  if (!body) return Fail(body.error());
  return ParseJSON(*body);
}

Result<nlohmann::json> ExpectJSON(Result<http::Response> resp, int want, std::string_view action) {
  if (!resp) return Fail(resp.error());
  if (auto s = ExpectStatus(*resp, want, action); !s) return Fail(s.error());
  return ReadJSON(*resp);
}

Result<nlohmann::json> ParseJSON(std::string_view text) {
  nlohmann::json j;
  DepthLimitedReader reader(j);
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(text, &reader);
  } catch (const nlohmann::json::exception&) {
    ok = false;
  }
  if (reader.too_deep)
    return Fail(Errorf("failed to decode response: nested deeper than %d levels", kMaxJSONDepth));
  if (!ok || reader.invalid) return Fail(Error("failed to decode response: invalid JSON"));
  return j;
}

Result<void> CheckToken(std::string_view token, std::string_view what) {
  if (token.empty()) return Fail(Errorf("the service sent an empty %s", what));
  if (token.size() > kMaxTokenSize) {
    return Fail(Errorf("the service sent an %s longer than %s", what, http::SizeText(kMaxTokenSize)));
  }
  if (token.find_first_of("\r\n") != std::string_view::npos) {
    return Fail(Errorf("the service sent an %s holding a line break", what));
  }
  // Stored as it came, a NUL would cut the token short for every C string that later holds it.
  if (token.find('\0') != std::string_view::npos) {
    return Fail(Errorf("the service sent an %s holding a NUL byte", what));
  }
  return {};
}

Reader::Reader(const nlohmann::json& j, std::string_view what) : j_(j), what_(what) {
  if (!j.is_object() && !j.is_null()) err_ = Errorf("failed to decode %s: expected an object", what_);
}

Result<void> Reader::Done() const {
  if (err_) return Fail(*err_);
  return {};
}

const nlohmann::json* Reader::Get(std::string_view key) const {
  if (!j_.is_object()) return nullptr;
  auto it = j_.find(key);
  if (it == j_.end() || it->is_null()) return nullptr;
  return &*it;
}

bool Reader::Has(std::string_view key) const { return Get(key) != nullptr; }

void Reader::setErr(std::string_view key, std::string_view want) {
  if (!err_) err_ = Errorf("failed to decode %s: member %q is not %s", what_, key, want);
}

void Reader::Str(std::string_view key, std::string& out) {
  const nlohmann::json* v = Get(key);
  if (v == nullptr) return;
  if (!v->is_string()) return setErr(key, "a string");
  out = v->get<std::string>();
}

void Reader::Bool(std::string_view key, bool& out) {
  const nlohmann::json* v = Get(key);
  if (v == nullptr) return;
  if (!v->is_boolean()) return setErr(key, "a boolean");
  out = v->get<bool>();
}

void Reader::Int64(std::string_view key, std::int64_t& out) {
  const nlohmann::json* v = Get(key);
  if (v == nullptr) return;
  if (v->is_number_unsigned()) {
    // A count beyond the signed range is not one the service sends.
    auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return setErr(key, "a 64-bit integer");
    out = static_cast<std::int64_t>(u);
  } else if (v->is_number_integer()) {
    out = v->get<std::int64_t>();
  } else if (v->is_number_float()) {
    // Only a whole number inside the signed range converts; -2^63 is exact as a double, 2^63 is
    // the first value past the end.
    double d = v->get<double>();
    constexpr double kLimit = 9223372036854775808.0;
    if (!std::isfinite(d) || d != std::trunc(d) || d < -kLimit || d >= kLimit)
      return setErr(key, "an integer");
    out = static_cast<std::int64_t>(d);
  } else {
    setErr(key, "an integer");
  }
}

void Reader::Strings(std::string_view key, std::vector<std::string>& out) {
  List(key, out, [&](const nlohmann::json& e) -> Result<std::string> {
    if (!e.is_string())
      return tessary::Fail(Errorf("failed to decode %s: member %q is not a list of strings", what_, key));
    return e.get<std::string>();
  });
}

void Reader::Any(std::string_view key, nlohmann::json& out) {
  if (const nlohmann::json* v = Get(key)) out = *v;
}

}  // namespace detail

}  // namespace tessary::dosk
