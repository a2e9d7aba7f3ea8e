// Login, the signed-in user's profile, service notices and status, and usage events.
#include <chrono>
#include <set>

#include "base/format.h"
#include "dosk/client.h"
#include "dosk/internal.h"

namespace tessary::dosk {

namespace {

constexpr std::chrono::seconds kTrackEventTimeout{5};

Result<Session> decodeSession(const nlohmann::json& j) {
  detail::Reader r(j, "session");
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
  if (auth_type == AuthProviderCloud) {
    body["username"] = creds.PublicAPIKey;
    body["apiKey"] = creds.PrivateAPIKey;
  } else if (auth_type == AuthProviderLocal) {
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
  detail::Reader r(*j, "auth profile");
  dosk::AuthProfile p;
  r.List("roles", p.Roles, [](const nlohmann::json& e) -> Result<Role> {
    detail::Reader rr(e, "role");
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
  detail::Reader outer(*j, "CLI info");
  dosk::Info info;
  if (const nlohmann::json* in = outer.Get("info")) {
    detail::Reader r(*in, "CLI info");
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
