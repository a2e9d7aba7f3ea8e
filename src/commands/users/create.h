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

// The app, the kind of user and its details; what the flags leave out is asked for.
struct CreateInputs : ProjectInputs, cli::InputResolver {
  users::UserType UserType;
  std::string Email;
  std::string Password;
  std::string APIKeyName;

  Result<void> Resolve(profile::Profile& profile, terminal::UI& ui) override;
};

class CommandCreate : public cli::AppCommand, public cli::CommandFlags, public cli::CommandInputs {
 public:
  CommandCreate() : AppCommand(cli::SkipAppPrompt::kNo) {}
  cli::ProjectInputs& Project() override { return inputs; }
  std::vector<cli::flags::Flag> Flags() override;
  cli::InputResolver& Inputs() override { return inputs; }
  Result<void> AppHandler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                          cli::Clients& clients, const dosk::App& app) override;

  CreateInputs inputs;
};

}  // namespace tessary::commands::users
