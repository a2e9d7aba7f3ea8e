#pragma once
// Records of an app's end users as the admin API exchanges them, the filter of a user lookup and
// the authentication provider types with the names shown to people.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tessary::dosk {

// The type of an authentication provider ("local-userpass", "api-key", ...).
class AuthProviderType {
 public:
  AuthProviderType() = default;
  AuthProviderType(std::string value) : value_(std::move(value)) {}  // NOLINT: a plain text value
  const std::string& String() const { return value_; }
  // The name people see: "User/Password", "ApiKey", ...; "Unknown" for a type not listed.
  std::string Display() const;
  friend bool operator==(const AuthProviderType&, const AuthProviderType&) = default;

 private:
  std::string value_;
};

// The valid provider types, in the order users are grouped and offered.
inline const std::vector<std::string> kValidAuthProviderTypes = {
    "local-userpass", "api-key",      "oauth2-facebook", "oauth2-google",
    "anon-user",      "custom-token", "oauth2-apple",    "custom-function"};

struct AuthProviderTypes : std::vector<AuthProviderType> {
  using std::vector<AuthProviderType>::vector;
  std::string Join(std::string_view separator) const;
};

struct UserIdentity {
  std::string UID;                // id
  AuthProviderType ProviderType;  // provider_type
  std::string ProviderID;         // provider_id (ObjectId as hex)
  nlohmann::json ProviderData;    // provider_data, an object or null
};

struct User {
  std::string ID;                           // _id
  std::vector<UserIdentity> Identities;     // identities
  std::string Type;                         // type
  bool Disabled = false;                    // disabled
  nlohmann::json Data;                      // data, an object or null
  std::int64_t CreationDate = 0;            // creation_date, Unix seconds
  std::int64_t LastAuthenticationDate = 0;  // last_authentication_date, Unix seconds; 0: never
};

// An API key as created; Key is handed out only once, in the answer of the creation.
struct APIKey {
  std::string ID;    // _id
  std::string Name;  // name
  bool Disabled = false;
  std::string Key;  // key
};

// An email/password registration that has not become a user yet.
struct PendingUser {
  std::string Name;       // the email login ID
  std::string RecordID;   // the registration record's ObjectId, 24 lower-case hex digits
  std::string Providers;  // always "Username/Password"
  bool Confirmed = false;
};

struct UserFilter {
  std::vector<std::string> IDs;
  bool Pending = false;  // FindUsers ignores it: pending users have their own lookup
  AuthProviderTypes Providers;
  std::string State;  // "", "enabled" or "disabled"
  std::string Limit;  // as the user typed it; empty: no limit
};

// The most users one limited page asks for.
inline constexpr int kUsersPageSize = 50;

// The failure of a limit that is not a non-negative decimal integer.
Error ErrInvalidUsersLimit();

}  // namespace tessary::dosk
