#pragma once
// user create: a new email/password user or API key.
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "commands/flag_builders.h"

namespace tessary::commands::users {

// The kind of user to create: "api-key", "email" or "" (not chosen yet).
class UserType {
 public:
  const std::string& String() const { return value_; }
  static std::string_view Type() { return "string"; }
  Result<void> Set(std::string_view text);

 private:
  std::string value_;
};

struct CreateInputs : ProjectInputs {
  users::UserType UserType;
  std::string Email;
  std::string Password;
  std::string APIKeyName;
};

class CommandCreate : public cli::Command, public cli::CommandFlags {
 public:
  std::vector<cli::flags::Flag> Flags() override;
  Result<void> Handler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                       cli::Clients& clients) override;

  CreateInputs inputs;
};

}  // namespace tessary::commands::users
