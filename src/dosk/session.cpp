// The session: the bearer token of each request, the refresh of an expired session and the
// replay of the request that found it expired; login, the signed-in user's profile, service
// notices and status, and usage events.
#include <chrono>
#include <mutex>
#include <optional>
#include <set>

#include "base/feedback.h"
#include "base/format.h"
#include "dosk/client.h"
#include "dosk/internal.h"

namespace tessary::dosk {

namespace {

constexpr std::chrono::seconds kTrackEventTimeout{5};
constexpr std::string_view kSessionPath = "/api/admin/v3.0/auth/session";

Result<Session> decodeSession(const nlohmann::json& j) {
  http::RecordReader r(j, "session");
  Session s;
  r.Str("access_token", s.AccessToken);
  r.Str("refresh_token", s.RefreshToken);
  if (auto d = r.Done(); !d) return Fail(d.error());
  // A session that could not be sent back in a header is no session: storing it would leave the
  // profile signed in with tokens that fail every request.
  if (auto c = detail::CheckToken(s.AccessToken, "access token"); !c) return Fail(c.error());
  if (auto c = detail::CheckToken(s.RefreshToken, "refresh token"); !c) return Fail(c.error());
  return s;
}

}  // namespace

std::string Client::profileName() const {
  if (profile_ == nullptr) return std::string(profile::kDefaultName);
  std::string name = profile_->Name();
  return name.empty() ? std::string(profile::kDefaultName) : name;
}

Result<std::string> Client::bearerToken(const RequestOptions& opts) {
  if (opts.NoAuth && !opts.RefreshAuth) return std::string();
  if (profile_ == nullptr) return Fail(feedback::ErrInvalidSession(profile::kDefaultName));
  profile::Session session;
  {
    std::lock_guard lock(session_mu_);
    session = profile_->Session();
  }
  const std::string& token = opts.RefreshAuth ? session.RefreshToken : session.AccessToken;
  if (token.empty()) return Fail(feedback::ErrInvalidSession(profileName()));
  return token;
}

Result<void> Client::refreshSession(const Context& ctx, const std::string& used_access_token) {
  if (profile_ == nullptr) return Fail(feedback::ErrInvalidSession(profile::kDefaultName));
  std::lock_guard lock(session_mu_);
  profile::Session stored = profile_->Session();
  // Another task refreshed the session while this request was out; its new token is good.
  if (!used_access_token.empty() && !stored.AccessToken.empty() && stored.AccessToken != used_access_token) {
    return {};
  }

  // The new access token, or nullopt when the refresh failed.
  auto attempt = [&]() -> std::optional<std::string> {
    if (stored.RefreshToken.empty()) return std::nullopt;
    RequestOptions opts;
    opts.RefreshAuth = true;
    opts.PreventRefresh = true;
    Result<http::Response> resp = send(ctx, "POST", kSessionPath, opts, stored.RefreshToken);
    if (!resp) return std::nullopt;
    // Drain the body so that the connection is finished either way.
    Result<std::string> body = resp->ReadBody(http::kMaxErrorBody);
    if (resp->status != 201 || !body) return std::nullopt;
    nlohmann::json j = nlohmann::json::parse(*body, nullptr, false);
    if (j.is_discarded() || !(j.is_object() || j.is_null())) return std::nullopt;
    std::string access;
    if (j.is_object()) {
      auto it = j.find("access_token");
      if (it != j.end() && !it->is_null()) {
        if (!it->is_string()) return std::nullopt;
        access = it->get<std::string>();
      }
    }
    if (!detail::CheckToken(access, "access token")) return std::nullopt;
    return access;
  };
  std::optional<std::string> access = attempt();
  // An interrupted refresh says nothing about the session: it stays as it is.
  if (!access && ctx.Done()) return Fail(*ctx.Err());
  if (access) {
    // The refresh token the service may send back is ignored: the stored one stays valid.
    profile_->SetSession(profile::Session{*access, stored.RefreshToken});
    if (profile_->Save()) return {};
  }

  profile_->ClearSession();
  (void)profile_->Save();
  return Fail(feedback::ErrInvalidSession(profileName()));
}

Result<http::Response> Client::replayWithNewSession(const Context& ctx, std::string_view method,
                                                    std::string_view path, RequestOptions opts,
                                                    const std::string& used_token) {
  // The replay opens the body again, whether bytes in memory or a file read from disk anew.
  if (Result<void> r = refreshSession(ctx, opts.RefreshAuth ? std::string() : used_token); !r) {
    return Fail(r.error());
  }
  opts.PreventRefresh = true;
  return Do(ctx, method, path, std::move(opts));
}

std::vector<std::string> AuthProfile::AllGroupIDs() const {
  std::vector<std::string> ids;
  std::set<std::string> seen;
  for (const Role& role : Roles) {
    if (role.GroupID.empty() || !seen.insert(role.GroupID).second) continue;
    ids.push_back(role.GroupID);
  }
  return ids;
}

Result<Session> Client::Authenticate(const Context& ctx, std::string_view auth_type,
                                     const profile::Credentials& creds) {
  nlohmann::ordered_json body;  // null for a provider we have no body for
  if (auth_type == kAuthProviderCloud) {
    body["username"] = creds.PublicAPIKey;
    body["apiKey"] = creds.PrivateAPIKey;
  } else if (auth_type == kAuthProviderLocal) {
    body["username"] = creds.Username;
    body["password"] = creds.Password;
  }
  RequestOptions opts;
  opts.NoAuth = true;
  opts.PreventRefresh = true;
  return detail::ExpectDecoded(
      DoJSON(ctx, "POST", Sprintf("/api/admin/v3.0/auth/providers/%s/login", PathSegment(auth_type)), body,
             std::move(opts)),
      200, "authenticate", decodeSession);
}

Result<dosk::AuthProfile> Client::AuthProfile(const Context& ctx) {
  auto j = detail::ExpectJSON(Do(ctx, "GET", "/api/admin/v3.0/auth/profile"), 200, "get auth profile");
  if (!j) return Fail(j.error());
  http::RecordReader r(*j, "auth profile");
  dosk::AuthProfile p;
  r.List("roles", p.Roles, [](const nlohmann::json& e) -> Result<Role> {
    http::RecordReader rr(e, "role");
    Role role;
    rr.Str("group_id", role.GroupID);
    if (auto d = rr.Done(); !d) return Fail(d.error());
    return role;
  });
  if (auto d = r.Done(); !d) return Fail(d.error());
  return p;
}

Result<dosk::Info> Client::GetInfo(const Context& ctx, std::string_view cli_version) {
  RequestOptions opts;
  opts.NoAuth = true;
  std::string path =
      "/api/admin/v3.0/cli/info?" + http::EncodeQuery({{"cli_version", std::string(cli_version)}});
  auto j = detail::ExpectJSON(Do(ctx, "GET", path, std::move(opts)), 200, "CLI Info");
  if (!j) return Fail(j.error());
  http::RecordReader outer(*j, "CLI info");
  dosk::Info info;
  if (const nlohmann::json* in = outer.Get("info")) {
    http::RecordReader r(*in, "CLI info");
    r.Strings("daily", info.Daily);
    r.Strings("per_command", info.PerCommand);
    if (auto d = r.Done(); !d) return Fail(d.error());
  }
  if (auto d = outer.Done(); !d) return Fail(d.error());
  return info;
}

Result<void> Client::Status(const Context& ctx) {
  RequestOptions opts;
  opts.NoAuth = true;
  auto resp = Do(ctx, "GET", "/api/private/v1.0/version", std::move(opts));
  if (!resp || resp->status != 200) return Fail(ErrServerUnavailable());
  (void)resp->ReadBody();
  return {};
}

Result<void> Client::TrackEvent(const Context& ctx, std::string_view group_id, std::string_view app_id,
                                std::string_view public_api_key, std::string_view event_type,
                                const std::vector<EventDatum>& event_data) {
  nlohmann::ordered_json body;
  body["public_api_key"] = public_api_key;
  body["event_type"] = event_type;
  if (event_data.empty()) {
    body["event_data"] = nullptr;
  } else {
    nlohmann::ordered_json data = nlohmann::ordered_json::array();
    for (const EventDatum& d : event_data) {
      nlohmann::ordered_json item;
      item["key"] = d.Key;
      item["value"] = nlohmann::ordered_json(d.Value);
      data.push_back(std::move(item));
    }
    body["event_data"] = std::move(data);
  }
  RequestOptions opts;
  opts.RefreshAuth = true;
  // Nobody waits for the outcome of a usage event, so it must never hold up the command.
  Context limited = ctx.WithTimeout(kTrackEventTimeout);
  auto resp = DoJSON(
      limited, "POST",
      Sprintf("/api/private/v1.0/groups/%s/apps/%s/track_event", PathSegment(group_id), PathSegment(app_id)),
      body, std::move(opts));
  return detail::ExpectNoContent(std::move(resp), 200, "track event");
}

}  // namespace tessary::dosk
