#include "dosk/client.h"

#include <utility>

#include "base/feedback.h"
#include "base/format.h"
#include "dosk/internal.h"
#include "http/retry.h"

namespace tessary::dosk {

namespace {

constexpr std::string_view kInvalidSessionCode = "InvalidSession";
// A token is put into a header line and into the profile file; anything longer than this, or
// holding a line break, is not a token the service issued.
constexpr std::size_t kMaxTokenSize = 16 * 1024;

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
  req.headers.Set("X-DOSK-Request-Origin", kRequestOrigin);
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

Result<nlohmann::json> ExpectJSON(Result<http::Response> resp, int want, std::string_view action) {
  if (!resp) return Fail(resp.error());
  if (auto s = ExpectStatus(*resp, want, action); !s) return Fail(s.error());
  return http::ReadJSON(*resp);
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

}  // namespace detail

}  // namespace tessary::dosk
