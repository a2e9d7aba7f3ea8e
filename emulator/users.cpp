// App users: users with their identities, API keys (whose key is shown only in the answer that
// creates it), pending email/password registrations, counting and paging, and the per-user
// changes (delete, enable, disable, revoke sessions). Passwords and keys are kept as hashes only.
#include <httplib.h>

#include <algorithm>
#include <cstdint>

#include "common.h"
#include "digest.h"
#include "server.h"

namespace emulator {

namespace {

// Both bounds are inclusive and are compared with the password's size in bytes, so a 6-byte
// password passes and a 129-byte one is refused.
constexpr std::size_t kMinPassword = 6, kMaxPassword = 128;

// The members of a stored user that the service shows.
json publicUser(const json& u) {
  // Only the listed members are copied, so the stored "password" and "api_key" hashes never reach
  // an answer. A listed member that the record lacks is left out rather than sent as null.
  json out = json::object();
  for (const char* key :
       {"_id", "identities", "type", "disabled", "data", "creation_date", "last_authentication_date"}) {
    if (u.contains(key)) out[key] = u[key];
  }
  return out;
}

// True as soon as any identity's provider_type is in the list. A user with no identities matches
// nothing, which is why the caller skips this check when the list is empty.
bool hasProvider(const json& user, const std::vector<std::string>& providers) {
  for (const auto& id : user.value("identities", json::array())) {
    if (std::find(providers.begin(), providers.end(), str(id, "provider_type")) != providers.end())
      return true;
  }
  return false;
}

std::vector<std::string> splitComma(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // The `<=` lets the piece after the last comma be taken. For "a,,b," this yields ["a","b"],
  // because empty pieces are dropped, and an empty string yields an empty list.
  while (start <= s.size()) {
    std::size_t end = s.find(',', start);
    if (end == std::string::npos) end = s.size();
    if (end > start) out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// A stored user made from what a test seeds: missing members get the values a new user has.
json seededUser(const json& in) {
  // A seed that is not an object becomes an empty one, so even a bare value still yields a
  // complete user.
  json u = in.is_object() ? in : json::object();
  // An empty "_id" is replaced just like a missing one.
  if (str(u, "_id").empty()) u["_id"] = objectID();
  if (!u.contains("identities") || !u["identities"].is_array()) u["identities"] = json::array();
  for (auto& id : u["identities"]) {
    // An identity that is not an object is replaced whole, so whatever it held is lost before its
    // ids are filled in.
    if (!id.is_object()) id = json::object();
    if (str(id, "id").empty()) id["id"] = objectID();
    if (str(id, "provider_id").empty()) id["provider_id"] = objectID();
  }
  if (!u.contains("type")) u["type"] = "normal";
  if (!u.contains("disabled")) u["disabled"] = false;
  if (!u.contains("data")) u["data"] = json::object();
  if (!u.contains("creation_date")) u["creation_date"] = static_cast<std::int64_t>(now());
  if (!u.contains("last_authentication_date")) u["last_authentication_date"] = 0;
  return u;
}

}  // namespace

// Creates the app's list, and the "app_users" map around it, on first use, and overwrites either
// one if it has the wrong JSON type. The returned reference points into state_, so every route
// here calls this with mu_ held.
json& Server::appUsers(const std::string& app_id) {
  json& all = state_["app_users"];
  if (!all.is_object()) all = json::object();
  json& users = all[app_id];
  if (!users.is_array()) users = json::array();
  return users;
}

void Server::usersRoutes(const std::string& app) {
  // The app's user record of the request's user path member, or nullptr after answering 404.
  auto findUser = [this](json& users, const std::string& id, httplib::Response& res) -> json* {
    // A linear search by "_id". The pointer returned is valid only until the list is changed.
    for (auto& u : users) {
      if (str(u, "_id") == id) return &u;
    }
    sendError(res, 404, "UserNotFound", "user not found");
    return nullptr;
  };

  http_->Get(app + "/users", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu_);
    json* a = accessibleApp(req, res);
    if (a == nullptr) return;
    const json& users = appUsers(str(*a, "_id"));
    std::string status = req.get_param_value("status");
    // An empty status means no status filter; any other value than the two accepted ones is
    // refused.
    if (!status.empty() && status != "enabled" && status != "disabled") {
      return sendError(res, 400, "InvalidParameter", "status must be enabled or disabled");
    }
    std::vector<std::string> providers = splitComma(req.get_param_value("provider_types"));
    // Here -1 stands for "no limit"; a valid parameter is never negative.
    long long limit = -1;
    if (req.has_param("limit")) {
      try {
        std::size_t used = 0;
        // `used` catches trailing text: "10x" converts 2 of 3 characters and is refused. "-1" is
        // refused as negative, and an empty value makes stoll throw.
        limit = std::stoll(req.get_param_value("limit"), &used);
        if (used != req.get_param_value("limit").size() || limit < 0) throw std::invalid_argument("limit");
      } catch (const std::exception&) {
        return sendError(res, 400, "InvalidParameter", "limit must be a non-negative integer");
      }
    }
    std::size_t from = 0;
    // A paging cursor: the listing resumes just after the named user in stored order. An id that
    // is not in the app's list is a 400, not an empty page.
    if (req.has_param("after")) {
      std::string after = req.get_param_value("after");
      auto it =
          std::find_if(users.begin(), users.end(), [&](const json& u) { return str(u, "_id") == after; });
      if (it == users.end()) return sendError(res, 400, "InvalidParameter", "after names no user of the app");
      from = static_cast<std::size_t>(it - users.begin()) + 1;
    }
    json out = json::array();
    for (std::size_t i = from; i < users.size(); ++i) {
      // The limit counts users actually returned, after filtering. With stored users A (disabled),
      // B and C, status=enabled and limit=2, the answer is B and C; a limit of 0 returns [].
      if (limit >= 0 && static_cast<long long>(out.size()) >= limit) break;
      const json& u = users[i];
      bool disabled = u.value("disabled", false);
      if ((status == "enabled" && disabled) || (status == "disabled" && !disabled)) continue;
      if (!providers.empty() && !hasProvider(u, providers)) continue;
      out.push_back(publicUser(u));
    }
    sendJSON(res, 200, out);
  });

  http_->Get(app + "/users_count", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu_);
    json* a = accessibleApp(req, res);
    if (a == nullptr) return;
    // This is the size of the whole list, with no status or provider filter.
    sendJSON(res, 200, appUsers(str(*a, "_id")).size());
  });

  http_->Get(app + "/users/([^/]+)", [this, findUser](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu_);
    json* a = accessibleApp(req, res);
    if (a == nullptr) return;
    if (json* u = findUser(appUsers(str(*a, "_id")), req.matches[3], res)) sendJSON(res, 200, publicUser(*u));
  });

  http_->Post(app + "/users", [this](const httplib::Request& req, httplib::Response& res) {
    auto body = bodyObject(req, res);
    if (!body) return;
    std::string email = str(*body, "email"), password = str(*body, "password");
    // The messages never repeat the password.
    if (email.empty() || email.find('@') == std::string::npos) {
      return sendError(res, 400, "InvalidParameter", "a valid email is required");
    }
    // The body is checked before mu_ is taken, so malformed requests never wait on the lock.
    if (password.size() < kMinPassword || password.size() > kMaxPassword) {
      return sendError(res, 400, "InvalidPassword", "password must be between 6 and 128 characters");
    }
    std::lock_guard lock(mu_);
    json* a = accessibleApp(req, res);
    if (a == nullptr) return;
    json& users = appUsers(str(*a, "_id"));
    // Only users with a local-userpass identity are compared, by exact string equality of
    // data.email. Differently cased emails count as different users.
    for (const auto& u : users) {
      for (const auto& id : u.value("identities", json::array())) {
        if (str(id, "provider_type") == "local-userpass" &&
            str(u.value("data", json::object()), "email") == email) {
          return sendError(res, 409, "UserAlreadyExists", "name already in use");
        }
      }
    }
    // A fresh salt per user makes equal passwords store different hashes. The stored digest is
    // SHA-256 of the salt followed by the password.
    std::string salt = RandomHex(8);
    json user = seededUser(json{{"identities", json::array({json{{"provider_type", "local-userpass"}}})},
                                {"data", json{{"email", email}}}});
    user["password"] = json{{"salt", salt}, {"sha256", SHA256Hex(salt + password)}};
    users.push_back(user);
    save();
    sendJSON(res, 201, publicUser(user));
  });

  http_->Post(app + "/api_keys", [this](const httplib::Request& req, httplib::Response& res) {
    auto body = bodyObject(req, res);
    if (!body) return;
    std::string name = str(*body, "name");
    if (name.empty()) return sendError(res, 400, "InvalidParameter", "an API key needs a name");
    std::lock_guard lock(mu_);
    json* a = accessibleApp(req, res);
    if (a == nullptr) return;
    json& users = appUsers(str(*a, "_id"));
    for (const auto& u : users) {
      // Names need only be unique among "server" users, so a normal user's data.name never
      // conflicts with a key name.
      if (str(u, "type") == "server" && str(u.value("data", json::object()), "name") == name) {
        return sendError(res, 409, "APIKeyAlreadyExists", "API key name already in use");
      }
    }
    // key_id serves as the identity id, the api_key "_id" and the "_id" in the answer. The stored
    // user gets its own separate "_id" from seededUser.
    std::string key_id = objectID();
    std::string key = RandomHex(32);
    json user =
        seededUser(json{{"identities", json::array({json{{"id", key_id}, {"provider_type", "api-key"}}})},
                        {"type", "server"},
                        {"data", json{{"name", name}}}});
    // Only a hash is kept: the key is seen once, in this answer.
    user["api_key"] = json{{"_id", key_id}, {"sha256", SHA256Hex(key)}};
    users.push_back(user);
    save();
    sendJSON(res, 201, json{{"_id", key_id}, {"name", name}, {"disabled", false}, {"key", key}});
  });

  http_->Delete(app + "/users/([^/]+)", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu_);
    json* a = accessibleApp(req, res);
    if (a == nullptr) return;
    json& users = appUsers(str(*a, "_id"));
    std::string id = req.matches[3];
    auto it = std::find_if(users.begin(), users.end(), [&](const json& u) { return str(u, "_id") == id; });
    if (it == users.end()) return sendError(res, 404, "UserNotFound", "user not found");
    // Only the user record is removed; pending registrations are left untouched. The 204 carries
    // no body.
    users.erase(it);
    save();
    res.status = 204;
  });

  // disable, enable and logout (revoke sessions) change one member of the stored user.
  auto change = [this, findUser](const std::string& what) {
    // `what` is captured by value, so each of the three routes keeps its own action.
    return [this, findUser, what](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      json* a = accessibleApp(req, res);
      if (a == nullptr) return;
      json* u = findUser(appUsers(str(*a, "_id")), req.matches[3], res);
      if (u == nullptr) return;
      // Logout stamps the time and increments a counter that starts from 0; it leaves "disabled"
      // as it is. Otherwise the flag is set to whether the action is "disable", so "enable" stores
      // false, and repeating either action gives the same result.
      if (what == "logout") {
        (*u)["sessions_revoked_at"] = static_cast<std::int64_t>(now());
        (*u)["revoked_sessions"] = u->value("revoked_sessions", 0) + 1;
      } else {
        (*u)["disabled"] = what == "disable";
      }
      save();
      res.status = 204;
    };
  };
  http_->Put(app + "/users/([^/]+)/disable", change("disable"));
  http_->Put(app + "/users/([^/]+)/enable", change("enable"));
  http_->Put(app + "/users/([^/]+)/logout", change("logout"));

  http_->Get(
      app + "/user_registrations/pending_users", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mu_);
        json* a = accessibleApp(req, res);
        if (a == nullptr) return;
        // Reads through value() with defaults, so unlike appUsers nothing is added to state_. An
        // app with nothing seeded gets [].
        json pending = state_.value("pending_users", json::object()).value(str(*a, "_id"), json::array());
        sendJSON(res, 200, pending);
      });

  // The two seeding routes below exist only when test hooks are on.
  if (!options_.test_hooks) return;
  // {"app_id", "users": [partial user records]}: appended in order, missing members filled in.
  http_->Post("/__emulator/users", [this](const httplib::Request& req, httplib::Response& res) {
    auto body = bodyObject(req, res);
    if (!body) return;
    json seeded = json::array();
    std::lock_guard lock(mu_);
    // The body's app_id selects the list directly, with no accessibleApp call, and the list is
    // created if it is absent.
    json& users = appUsers(str(*body, "app_id"));
    for (const auto& u : body->value("users", json::array())) {
      // Seeds are appended without the email or name uniqueness checks that the public create
      // routes make.
      users.push_back(seededUser(u));
      seeded.push_back(publicUser(users.back()));
    }
    save();
    sendJSON(res, 200, seeded);
  });
  // {"app_id", "records": [registration records]}: the app's pending registrations, replaced.
  http_->Post("/__emulator/pending_users", [this](const httplib::Request& req, httplib::Response& res) {
    auto body = bodyObject(req, res);
    if (!body) return;
    std::lock_guard lock(mu_);
    if (!state_["pending_users"].is_object()) state_["pending_users"] = json::object();
    // The app's whole list is replaced by whatever "records" holds, not appended to.
    state_["pending_users"][str(*body, "app_id")] = body->value("records", json::array());
    save();
    sendJSON(res, 200, json::object());
  });
}

}  // namespace emulator
