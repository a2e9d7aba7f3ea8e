#pragma once
// login: stores credentials in the active profile and obtains a session from the admin API.
// Two kinds of credentials exist: a pair of cloud platform API keys (the normal case) and a user
// name and password, which only a locally run service accepts (hidden flags).
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "profile/profile.h"

namespace tessary::commands::login {

inline constexpr std::string_view kAuthTypeCloud = "cloud";
inline constexpr std::string_view kAuthTypeLocal = "local";

// Where CI hands over the API key pair when the flags are absent: unlike the command line, the
// environment is not shown to other users in the process list nor kept in shell history.
inline constexpr std::string_view kEnvPublicAPIKey = "TESSARY_API_KEY";
inline constexpr std::string_view kEnvPrivateAPIKey = "TESSARY_PRIVATE_API_KEY";

// The provider name Authenticate expects for an --auth-type value; empty for unknown types.
std::string_view AuthProvider(std::string_view auth_type);

// The cloud platform page where API keys are made; <project> is left for the platform to resolve.
std::string APIKeysPageURL(std::string_view vellor_base_url);

struct LoginInputs : cli::InputResolver {
  std::string AuthType;
  std::string PublicAPIKey;
  std::string PrivateAPIKey;
  std::string Username;
  std::string Password;
  bool Browser = false;
  // Looks up the two variables above; tests replace it.
  profile::Getenv Env = profile::ProcessEnv();

  // Fills the credentials from the flags, then the environment (cloud keys, not with --browser,
  // which asks for a new key), then the stored ones, then by asking; opens the API-key page in
  // the browser when nothing is known yet or --browser asks for it.
  Result<void> Resolve(profile::Profile& profile, terminal::UI& ui) override;
};

class CommandLogin : public cli::Command, public cli::CommandFlags, public cli::CommandInputs {
 public:
  std::vector<cli::flags::Flag> Flags() override;
  cli::InputResolver& Inputs() override { return inputs; }
  Result<void> Handler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                       cli::Clients& clients) override;

  LoginInputs inputs;
};

}  // namespace tessary::commands::login
