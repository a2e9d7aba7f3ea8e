// App user endpoints of the admin API: lookups (by ID, filtered, paged with a limit), pending
// registrations, the count, creation of users and API keys, and the per-user changes.
#include <charconv>
#include <utility>

#include "base/format.h"
#include "dosk/client.h"
#include "dosk/internal.h"

namespace tessary::dosk {

namespace {

using detail::appPath;
using http::RecordReader;
using ojson = nlohmann::ordered_json;

// Builds the path of one user under the app's path, passing the ID through PathSegment before
// appending it.
std::string userPath(std::string_view g, std::string_view a, std::string_view id) {
  return appPath(g, a) + "/users/" + PathSegment(id);
}

// The provider type is read into a plain string and wrapped in AuthProviderType only after Done()
// reports no error, so a failed decode returns the error instead of a partial identity.
Result<UserIdentity> decodeIdentity(const nlohmann::json& j) {
  RecordReader r(j, "user identity");
  UserIdentity id;
  std::string type;
  r.Str("id", id.UID);
  r.Str("provider_type", type);
  r.Str("provider_id", id.ProviderID);
  r.Any("provider_data", id.ProviderData);
  if (auto d = r.Done(); !d) return Fail(d.error());
  id.ProviderType = AuthProviderType(std::move(type));
  return id;
}

// Each element of identities is decoded with decodeIdentity, and any reader error reported by
// Done() fails the whole user.
Result<User> decodeUser(const nlohmann::json& j) {
  RecordReader r(j, "user");
  User u;
  r.Str("_id", u.ID);
  r.List("identities", u.Identities, decodeIdentity);
  r.Str("type", u.Type);
  r.Bool("disabled", u.Disabled);
  r.Any("data", u.Data);
  r.Int64("creation_date", u.CreationDate);
  r.Int64("last_authentication_date", u.LastAuthenticationDate);
  if (auto d = r.Done(); !d) return Fail(d.error());
  return u;
}

Result<APIKey> decodeAPIKey(const nlohmann::json& j) {
  RecordReader r(j, "api key");
  APIKey k;
  r.Str("_id", k.ID);
  r.Str("name", k.Name);
  r.Bool("disabled", k.Disabled);
  r.Str("key", k.Key);
  if (auto d = r.Done(); !d) return Fail(d.error());
  return k;
}

// One login ID of a pending registration; FindPendingUsers uses only entries whose IDType is
// "email".
struct LoginID {
  std::string IDType;
  std::string ID;
  bool Confirmed = false;
};

// A registration record as the pending-users endpoint returns it: its ObjectId and its login IDs
// in the order sent.
struct PasswordRecord {
  std::string ID;
  std::vector<LoginID> LoginIDs;
};

Result<LoginID> decodeLoginID(const nlohmann::json& j) {
  RecordReader r(j, "login id");
  LoginID l;
  r.Str("id_type", l.IDType);
  r.Str("id", l.ID);
  r.Bool("confirmed", l.Confirmed);
  if (auto d = r.Done(); !d) return Fail(d.error());
  return l;
}

// An ObjectId member, sent as its hexadecimal text or in the extended form {"$oid": "<hex>"}.
void readObjectID(RecordReader& r, std::string_view what, std::string_view key, std::string& out) {
  // A missing member or a plain value is handed to r.Str, so the hex text form and the absent case
  // are read like any other text member.
  const nlohmann::json* v = r.Get(key);
  if (v == nullptr || !v->is_object()) return r.Str(key, out);
  auto oid = v->find("$oid");
  // The extended form must be an object with exactly one member, "$oid", holding exactly 24
  // hexadecimal digits; {"$oid": "abc"}, or an object with a second member, sets the reader's
  // error.
  if (v->size() != 1 || oid == v->end() || !oid->is_string() ||
      oid->get_ref<const std::string&>().size() != 24 ||
      oid->get_ref<const std::string&>().find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    return r.SetError(Errorf("failed to decode %s: member %q is not an ObjectId", what, key));
  }
  // The digits keep the letter case they were sent in; FindPendingUsers lower-cases them later.
  out = oid->get<std::string>();
}

Result<PasswordRecord> decodePasswordRecord(const nlohmann::json& j) {
  RecordReader r(j, "user registration");
  PasswordRecord p;
  readObjectID(r, "user registration", "_id", p.ID);
  r.List("login_ids", p.LoginIDs, decodeLoginID);
  if (auto d = r.Done(); !d) return Fail(d.error());
  return p;
}

// Lower-cases byte by byte; the cast to unsigned char keeps std::tolower defined for bytes above
// 127.
std::string lowerHex(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Any state other than "enabled" or "disabled", the empty one included, keeps every user.
bool matchesState(const User& u, std::string_view state) {
  if (state == "enabled") return !u.Disabled;
  if (state == "disabled") return u.Disabled;
  return true;
}

// True as soon as any identity of the user has any of the listed types; a user with no identities
// never matches.
bool hasProvider(const User& u, const AuthProviderTypes& providers) {
  for (const UserIdentity& id : u.Identities) {
    for (const AuthProviderType& p : providers) {
      if (id.ProviderType == p) return true;
    }
  }
  return false;
}

// The query of a filtered listing: the state and the providers, when given.
std::map<std::string, std::string> listQuery(const UserFilter& filter) {
  std::map<std::string, std::string> q;
  if (!filter.State.empty()) q["status"] = filter.State;
  if (!filter.Providers.empty()) q["provider_types"] = filter.Providers.Join(",");
  return q;
}

// Lists the app's users with the given query and decodes every element with decodeUser; action
// names the step in the error message.
Result<std::vector<User>> getUsers(Client& c, const Context& ctx, std::string_view g, std::string_view a,
                                   std::map<std::string, std::string> query, std::string_view action) {
  return detail::ExpectList<User>(
      c.Do(ctx, "GET", appPath(g, a) + "/users", RequestOptions{.Query = std::move(query)}), 200, action,
      decodeUser);
}

// A non-negative decimal count, or nullopt.
std::optional<std::int64_t> parseLimit(std::string_view text) {
  // from_chars takes no leading spaces or plus sign, and end must reach the end of the text, so
  // "12abc" and " 5" give nullopt while "0" is accepted.
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n < 0) return std::nullopt;
  return n;
}

}  // namespace

Error ErrInvalidUsersLimit() { return Error("failed to parse limit. The limit must be a positive integer"); }

std::string AuthProviderType::Display() const {
  // Types missing from this table, the empty type included, show as "Unknown".
  static const std::map<std::string, std::string, std::less<>> names = {
      {"api-key", "ApiKey"},
      {"anon-user", "Anonymous"},
      {"custom-token", "Custom JWT"},
      {"oauth2-apple", "Apple"},
      {"oauth2-google", "Google"},
      {"local-userpass", "User/Password"},
      {"custom-function", "Custom Function"},
      {"oauth2-facebook", "Facebook"},
  };
  auto it = names.find(value_);
  return it == names.end() ? "Unknown" : it->second;
}

// The separator goes only between entries, so "api-key" and "anon-user" joined with "," give
// "api-key,anon-user", and an empty list gives "".
std::string AuthProviderTypes::Join(std::string_view separator) const {
  std::string out;
  for (const AuthProviderType& p : *this) {
    if (!out.empty()) out += separator;
    out += p.String();
  }
  return out;
}

Result<std::vector<User>> Client::FindUsers(const Context& ctx, std::string_view g, std::string_view a,
                                            const UserFilter& filter) {
  // With IDs given, each user is fetched on its own and the state and provider filters are applied
  // here, not by the service; Limit is not consulted, and the first failed fetch or decode fails
  // the whole lookup.
  if (!filter.IDs.empty()) {
    std::vector<User> out;
    for (const std::string& id : filter.IDs) {
      auto j = detail::ExpectJSON(Do(ctx, "GET", userPath(g, a, id)), 200, "get user");
      if (!j) return Fail(j.error());
      auto u = decodeUser(*j);
      if (!u) return Fail(u.error());
      if (!matchesState(*u, filter.State)) continue;
      if (!filter.Providers.empty() && !hasProvider(*u, filter.Providers)) continue;
      out.push_back(std::move(*u));
    }
    return out;
  }
  // Without a limit, one listing call carrying the state and provider query returns whatever the
  // service sends.
  if (filter.Limit.empty()) return getUsers(*this, ctx, g, a, listQuery(filter), "get users");

  // A limit that is not a non-negative decimal fails before any request is made.
  auto limit = parseLimit(filter.Limit);
  if (!limit) return Fail(ErrInvalidUsersLimit());
  auto count = UsersCount(ctx, g, a);
  if (!count) return Fail(count.error());
  // Asking for more than the app holds would only page through empty answers.
  std::int64_t want = std::min(*limit, *count);
  std::vector<User> out;
  // Pages until want users are gathered: with a limit of 120 and 80 users, want is 80, the first
  // page asks for 50 and the second for the remaining 30. A limit of 0 makes no listing request.
  while (static_cast<std::int64_t>(out.size()) < want) {
    auto query = listQuery(filter);
    query["limit"] =
        std::to_string(std::min<std::int64_t>(kUsersPageSize, want - static_cast<std::int64_t>(out.size())));
    // Every page after the first starts after the ID of the last user already collected, so pages
    // follow on in the order the service lists them.
    if (!out.empty()) query["after"] = out.back().ID;
    auto page = getUsers(*this, ctx, g, a, std::move(query), "get users with limit");
    if (!page) return Fail(page.error());
    // An empty page ends the loop even short of want, so a listing that runs out before the count
    // is reached does not repeat the same request forever.
    if (page->empty()) break;
    for (User& u : *page) out.push_back(std::move(u));
  }
  return out;
}

Result<std::vector<PendingUser>> Client::FindPendingUsers(const Context& ctx, std::string_view g,
                                                          std::string_view a) {
  // Every record is decoded with decodePasswordRecord, which takes the _id in either ObjectId
  // form.
  auto records =
      detail::ExpectList<PasswordRecord>(Do(ctx, "GET", appPath(g, a) + "/user_registrations/pending_users"),
                                         200, "get pending users", decodePasswordRecord);
  if (!records) return Fail(records.error());
  std::vector<PendingUser> out;
  for (const PasswordRecord& rec : *records) {
    // Only the first email login ID of a record counts: a non-empty one yields one pending user,
    // an empty one yields none, and later login IDs are never looked at.
    for (const LoginID& l : rec.LoginIDs) {
      if (l.IDType != "email") continue;
      if (!l.ID.empty()) {
        // RecordID is lower-cased, so an ObjectId sent in upper-case hex reads the same as one
        // sent in lower-case.
        out.push_back(PendingUser{.Name = l.ID,
                                  .RecordID = lowerHex(rec.ID),
                                  .Providers = "Username/Password",
                                  .Confirmed = l.Confirmed});
      }
      break;
    }
  }
  return out;
}

Result<std::int64_t> Client::UsersCount(const Context& ctx, std::string_view g, std::string_view a) {
  auto j = detail::ExpectJSON(Do(ctx, "GET", appPath(g, a) + "/users_count"), 200, "get users count");
  if (!j) return Fail(j.error());
  // The answer must be a bare JSON integer; a string such as "42" or a fractional number fails the
  // count.
  if (!j->is_number_integer()) return Fail(Error("failed to decode users count: expected an integer"));
  return j->get<std::int64_t>();
}

Result<User> Client::CreateUser(const Context& ctx, std::string_view g, std::string_view a,
                                std::string_view email, std::string_view password) {
  // ordered_json keeps email ahead of password in the sent body; success is status 201 with the
  // created user.
  ojson body = ojson::object();
  body["email"] = email;
  body["password"] = password;
  return detail::ExpectDecoded(DoJSON(ctx, "POST", appPath(g, a) + "/users", body), 201, "create user",
                               decodeUser);
}

Result<APIKey> Client::CreateAPIKey(const Context& ctx, std::string_view g, std::string_view a,
                                    std::string_view name) {
  // Success is status 201, and its body is decoded with decodeAPIKey.
  ojson body = ojson::object();
  body["name"] = name;
  return detail::ExpectDecoded(DoJSON(ctx, "POST", appPath(g, a) + "/api_keys", body), 201, "create api key",
                               decodeAPIKey);
}

// The per-user changes each expect 204 with no body; disable, enable and logout differ only in the
// suffix of the PUT path.
Result<void> Client::DeleteUser(const Context& ctx, std::string_view g, std::string_view a,
                                std::string_view id) {
  return detail::ExpectNoContent(Do(ctx, "DELETE", userPath(g, a, id)), 204, "delete user");
}

Result<void> Client::DisableUser(const Context& ctx, std::string_view g, std::string_view a,
                                 std::string_view id) {
  return detail::ExpectNoContent(Do(ctx, "PUT", userPath(g, a, id) + "/disable"), 204, "disable user");
}

Result<void> Client::EnableUser(const Context& ctx, std::string_view g, std::string_view a,
                                std::string_view id) {
  return detail::ExpectNoContent(Do(ctx, "PUT", userPath(g, a, id) + "/enable"), 204, "enable user");
}

Result<void> Client::RevokeUserSessions(const Context& ctx, std::string_view g, std::string_view a,
                                        std::string_view id) {
  return detail::ExpectNoContent(Do(ctx, "PUT", userPath(g, a, id) + "/logout"), 204, "revoke user");
}

}  // namespace tessary::dosk
