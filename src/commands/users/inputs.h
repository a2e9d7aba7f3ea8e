#pragma once
// Inputs and flags that the user commands share.
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cli/flags/flags.h"
#include "commands/flag_builders.h"

namespace tessary::commands::users {

// The provider types users can be filtered by, in the order they are offered.
inline const std::vector<std::string> ValidAuthProviderTypes = {
    "local-userpass", "api-key", "oauth2-facebook", "oauth2-google",
    "anon-user",      "custom-token", "oauth2-apple", "custom-function"};

// A user's state filter: "", "enabled" or "disabled", exactly as written.
class UserState {
 public:
  const std::string& String() const { return value_; }
  static std::string_view Type() { return "string"; }
  Result<void> Set(std::string_view text);

 private:
  std::string value_;
};

// Which users a command acts on.
struct MultiUserInputs {
  UserState State;
  std::vector<std::string> ProviderTypes;
  bool Pending = false;
  std::vector<std::string> Users;
  std::string Limit;  // passed on unparsed
};

cli::flags::Flag UserFlag(std::vector<std::string>* value, std::string description);
cli::flags::Flag PendingFlag(bool* value);
cli::flags::Flag StateFlag(UserState* value);
cli::flags::Flag ProviderFlag(std::vector<std::string>* value);

}  // namespace tessary::commands::users
