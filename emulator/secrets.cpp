// An app's secrets and its IP access list.
//
// Secret values are write-only: the service takes them and never shows them again. The emulator
// keeps no value at all, only a salted SHA-256 digest of it, so that neither state.json, nor the
// state the test hooks show, nor any answer can give one back; a test checks a value with the
// secret_matches hook instead.
#include <arpa/inet.h>
#include <httplib.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "common.h"
#include "digest.h"
#include "server.h"

namespace emulator {

namespace {

// state_["secrets"][app_id]: [{"_id", "name", "salt", "value_sha256"}]
// state_["access_lists"][app_id]: [{"_id", "address", "comment"}]

json publicSecret(const json& s) { return json{{"_id", s["_id"]}, {"name", s["name"]}}; }

// The salt goes in front of the value before hashing. Each secret gets its own random salt, so two
// secrets with the same value store different digests. A value can only be checked by hashing it
// again with that secret's stored salt, as the secret_matches hook does.
std::string digestOf(const std::string& salt, const std::string& value) { return SHA256Hex(salt + value); }

// A valid name has 1 to 64 characters, each an ASCII letter, digit, hyphen or underscore. The cast
// to unsigned char keeps std::isalnum defined for bytes above 127.
bool validSecretName(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
  });
}

// An address or CIDR block as bytes with its prefix length.
struct Network {
  // Set by parseNetwork to match whichever inet_pton call succeeded; covers refuses to compare
  // networks whose families differ.
  int family = 0;  // AF_INET or AF_INET6
  // An IPv4 address fills only the first 4 bytes; an IPv6 address fills all 16.
  std::array<unsigned char, 16> bytes{};
  // The number of leading bits that must match. A bare address gets the full length (32 or 128),
  // so it covers only itself.
  int prefix = 0;
};

std::optional<Network> parseNetwork(const std::string& text) {
  std::string addr = text;
  int prefix = -1;
  if (auto slash = text.find('/'); slash != std::string::npos) {
    addr = text.substr(0, slash);
    std::string p = text.substr(slash + 1);
    // At most three digits and digits only, so std::stoi cannot throw here and the prefix is at
    // most 999 before the per-family limit applies.
    if (p.empty() || p.size() > 3 || !std::all_of(p.begin(), p.end(), [](char c) {
          return std::isdigit(static_cast<unsigned char>(c));
        })) {
      return std::nullopt;
    }
    prefix = std::stoi(p);
  }
  Network n;
  // inet_pton returns 1 only on a successful parse. IPv4 is tried first, so a dotted-quad address
  // is never read as IPv6.
  if (inet_pton(AF_INET, addr.c_str(), n.bytes.data()) == 1) {
    n.family = AF_INET;
    n.prefix = prefix < 0 ? 32 : prefix;
    if (n.prefix > 32) return std::nullopt;
  } else if (inet_pton(AF_INET6, addr.c_str(), n.bytes.data()) == 1) {
    n.family = AF_INET6;
    n.prefix = prefix < 0 ? 128 : prefix;
    if (n.prefix > 128) return std::nullopt;
  } else {
    return std::nullopt;
  }
  return n;
}

bool covers(const std::string& entry, const std::string& address) {
  auto net = parseNetwork(entry);
  auto host = parseNetwork(address);
  if (!net || !host || net->family != host->family) return false;
  for (int bit = 0; bit < net->prefix; ++bit) {
    // Bit 9 falls in byte 9/8 = 1 with mask 0x80 >> 1 = 0x40.
    unsigned char mask = static_cast<unsigned char>(0x80 >> (bit % 8));
    if ((net->bytes[bit / 8] & mask) != (host->bytes[bit / 8] & mask)) return false;
  }
  return true;
}

// Exposes only _id, address, comment and whether the caller's address (req.remote_addr) falls
// inside the entry. A comment stored as an empty string is left out.
json publicEntry(const json& e, const std::string& caller) {
  json out{
      {"_id", e["_id"]}, {"address", e["address"]}, {"includes_current", covers(str(e, "address"), caller)}};
  if (!str(e, "comment").empty()) out["comment"] = e["comment"];
  return out;
}

// Creates state[kind] as an object and its app_id member as an array when they are missing or of
// another type, so callers can iterate and push_back without checks. Even a read therefore leaves
// an empty list for the app in state_.
json& listOf(json& state, const char* kind, const std::string& app_id) {
  json& all = state[kind];
  if (!all.is_object()) all = json::object();
  json& list = all[app_id];
  if (!list.is_array()) list = json::array();
  return list;
}

// The member of `list` with this _id, or list.end().
json::iterator byID(json& list, const std::string& id) {
  // A linear search by exact _id; the first match wins.
  return std::find_if(list.begin(), list.end(), [&](const json& e) { return str(e, "_id") == id; });
}

// Shared by POST and PUT so both refuse a bad name with the same code and message.
void refuseSecretName(httplib::Response& res) {
  sendError(res, 400, "InvalidSecretName",
            "secret name must be 1 to 64 letters, digits, hyphens or underscores");
}

}  // namespace

// Drops the app's members from the three per-app maps. An absent map or app id is a no-op. The
// is_object check keeps erase-by-key from being called on a value of another type.
void Server::forgetAppResources(const std::string& app_id) {
  for (const char* kind : {"secrets", "access_lists", "logs"}) {
    if (state_.contains(kind) && state_[kind].is_object()) state_[kind].erase(app_id);
  }
}

void Server::secretsRoutes(const std::string& app) {
  // Lists only _id and name; salts and digests stay in the state.
  http_->Get(app + "/secrets", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu_);
    json* a = accessibleApp(req, res);
    if (a == nullptr) return;
    json out = json::array();
    for (const auto& s : listOf(state_, "secrets", str(*a, "_id"))) out.push_back(publicSecret(s));
    sendJSON(res, 200, out);
  });

  // Checks run in this order: app access, then body, then name validity, then a 409 for a name
  // already used in this app, and only then does anything get stored.
  http_->Post(app + "/secrets", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu_);
    json* a = accessibleApp(req, res);
    if (a == nullptr) return;
    auto body = bodyObject(req, res);
    if (!body) return;
    std::string name = str(*body, "name");
    if (!validSecretName(name)) {
      return refuseSecretName(res);
    }
    json& list = listOf(state_, "secrets", str(*a, "_id"));
    for (const auto& s : list) {
      if (str(s, "name") == name)
        return sendError(res, 409, "SecretAlreadyExists", "a secret with this name already exists");
    }
    // A new random salt for each secret.
    std::string salt = RandomHex(16);
    json secret{{"_id", objectID()},
                {"name", name},
                {"salt", salt},
                {"value_sha256", digestOf(salt, str(*body, "value"))}};
    list.push_back(secret);
    save();
    // The answer holds the public form only, so not even the creator gets the value or its digest
    // back.
    sendJSON(res, 201, publicSecret(secret));
  });

  // An empty value keeps the stored one, so that a secret can be renamed alone.
  http_->Put(app + "/secrets/([^/]+)", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu_);
    json* a = accessibleApp(req, res);
    if (a == nullptr) return;
    auto body = bodyObject(req, res);
    if (!body) return;
    json& list = listOf(state_, "secrets", str(*a, "_id"));
    // matches[1] and matches[2] are the group and app captured by the app pattern; matches[3] is
    // the secret id.
    std::string id = req.matches[3], name = str(*body, "name"), value = str(*body, "value");
    auto it = byID(list, id);
    // The id is looked up before the name is checked, so an unknown id answers 404 even when the
    // name is invalid too.
    if (it == list.end()) return sendError(res, 404, "SecretNotFound", "secret not found");
    if (!validSecretName(name)) {
      return refuseSecretName(res);
    }
    // The secret itself is skipped, so keeping its current name is not a conflict.
    for (const auto& s : list) {
      if (str(s, "name") == name && str(s, "_id") != id) {
        return sendError(res, 409, "SecretAlreadyExists", "a secret with this name already exists");
      }
    }
    (*it)["name"] = name;
    // A new value also gets a new salt.
    if (!value.empty()) {
      std::string salt = RandomHex(16);
      (*it)["salt"] = salt;
      (*it)["value_sha256"] = digestOf(salt, value);
    }
    save();
    res.status = 204;
  });

  // Removes the secret by id; an unknown id answers 404 and changes nothing.
  http_->Delete(app + "/secrets/([^/]+)", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu_);
    json* a = accessibleApp(req, res);
    if (a == nullptr) return;
    json& list = listOf(state_, "secrets", str(*a, "_id"));
    std::string id = req.matches[3];
    auto it = byID(list, id);
    if (it == list.end()) return sendError(res, 404, "SecretNotFound", "secret not found");
    list.erase(it);
    save();
    res.status = 204;
  });

  const std::string access = app + "/security/access_list";
  http_->Get(access, [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu_);
    json* a = accessibleApp(req, res);
    if (a == nullptr) return;
    json out = json::array();
    for (const auto& e : listOf(state_, "access_lists", str(*a, "_id")))
      out.push_back(publicEntry(e, req.remote_addr));
    sendJSON(res, 200, json{{"allowed_ips", out}});
  });

  // use_current adds the address the request came from.
  http_->Post(access, [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu_);
    json* a = accessibleApp(req, res);
    if (a == nullptr) return;
    auto body = bodyObject(req, res);
    if (!body) return;
    std::string address = str(*body, "address");
    // Only a JSON true counts; false, a missing member, or values such as "true" or 1 leave the
    // given address in use.
    if (body->value("use_current", json(false)) == json(true)) {
      if (!address.empty()) {
        return sendError(res, 400, "InvalidParameter", "address and use_current cannot both be given");
      }
      address = req.remote_addr;
    }
    if (!parseNetwork(address)) {
      return sendError(res, 400, "InvalidAddress", "\"" + address + "\" is not an IP address or CIDR block");
    }
    json& list = listOf(state_, "access_lists", str(*a, "_id"));
    for (const auto& e : list) {
      if (str(e, "address") == address) {
        return sendError(res, 409, "AccessListEntryAlreadyExists",
                         "the access list already holds " + address);
      }
    }
    // The comment is stored even when empty; publicEntry omits it then.
    json entry{{"_id", objectID()}, {"address", address}, {"comment", str(*body, "comment")}};
    list.push_back(entry);
    save();
    sendJSON(res, 201, publicEntry(entry, req.remote_addr));
  });

  // An empty address keeps the entry's address; an absent comment keeps its comment.
  http_->Patch(access + "/([^/]+)", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu_);
    json* a = accessibleApp(req, res);
    if (a == nullptr) return;
    auto body = bodyObject(req, res);
    if (!body) return;
    json& list = listOf(state_, "access_lists", str(*a, "_id"));
    // matches[3] is the entry id; an empty or absent address means the address stays unchanged.
    std::string id = req.matches[3], address = str(*body, "address");
    auto it = byID(list, id);
    if (it == list.end())
      return sendError(res, 404, "AccessListEntryNotFound", "access list entry not found");
    if (!address.empty()) {
      if (!parseNetwork(address)) {
        return sendError(res, 400, "InvalidAddress",
                         "\"" + address + "\" is not an IP address or CIDR block");
      }
      // The entry being changed is skipped, so setting its current address again is not a
      // conflict.
      for (const auto& e : list) {
        if (str(e, "address") == address && str(e, "_id") != id) {
          return sendError(res, 409, "AccessListEntryAlreadyExists",
                           "the access list already holds " + address);
        }
      }
      (*it)["address"] = address;
    }
    // contains tells an absent comment from an empty one: {"comment": ""} clears it, while leaving
    // the member out keeps it.
    if (body->contains("comment")) (*it)["comment"] = str(*body, "comment");
    save();
    sendJSON(res, 200, publicEntry(*it, req.remote_addr));
  });

  http_->Delete(access + "/([^/]+)", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu_);
    json* a = accessibleApp(req, res);
    if (a == nullptr) return;
    json& list = listOf(state_, "access_lists", str(*a, "_id"));
    std::string id = req.matches[3];
    auto it = byID(list, id);
    if (it == list.end())
      return sendError(res, 404, "AccessListEntryNotFound", "access list entry not found");
    list.erase(it);
    save();
    res.status = 204;
  });

  // Registered only with test hooks on, so in other runs nothing reports whether a value matches.
  if (options_.test_hooks) {
    // {"app_id", "name", "value"} -> {"matches": bool}: whether the app's secret of that name
    // holds that value; 404 when there is no such secret.
    http_->Post("/__emulator/secret_matches", [this](const httplib::Request& req, httplib::Response& res) {
      // The body is parsed before mu_ is taken. The app comes straight from the body, with no
      // token or project check.
      auto body = bodyObject(req, res);
      if (!body) return;
      std::lock_guard lock(mu_);
      // Names are unique within an app because POST and PUT refuse duplicates, so the first secret
      // with the name is the only one.
      for (const auto& s : listOf(state_, "secrets", str(*body, "app_id"))) {
        if (str(s, "name") != str(*body, "name")) continue;
        return sendJSON(
            res, 200,
            json{{"matches", str(s, "value_sha256") == digestOf(str(s, "salt"), str(*body, "value"))}});
      }
      sendError(res, 404, "SecretNotFound", "secret not found");
    });
  }
}

}  // namespace emulator
