/*
 * Implements user create in two stages. CreateInputs::Resolve first settles the kind of user, from
 * the flags or a select prompt, then asks only for the details that kind needs and the flags left
 * empty. AppHandler then calls the service for that kind and prints the new record as JSON.
 * UserType accepts only "api-key", "email" or the empty string, so an unknown --type value fails
 * at Set.
 */
#include "commands/users/create.h"

#include "base/format.h"
#include "commands/users/inputs.h"
#include "dosk/client.h"
#include "profile/profile.h"
#include "terminal/ui.h"

namespace tessary::commands::users {

using namespace cli::flags;
using ojson = nlohmann::ordered_json;

namespace {
constexpr char kTypeAPIKey[] = "api-key";
constexpr char kTypeEmail[] = "email";
}  // namespace

// The empty string is accepted so that the unset state stays a valid value.
Result<void> UserType::Set(std::string_view text) {
  if (text != "" && text != kTypeAPIKey && text != kTypeEmail) {
    return Fail(Errorf("unsupported value, use one of [%s] instead", "api-key, email"));
  }
  value_ = std::string(text);
  return {};
}

Result<void> CreateInputs::Resolve(profile::Profile&, terminal::UI& ui) {
  // The type prompt is skipped as soon as any of --type, --name or --email is set. When both
  // --name and --email are given, API key wins.
  if (!UserType.String().empty() || !APIKeyName.empty() || !Email.empty()) {
    // A name only makes sense for an API key and an email only for a user, whatever --type says.
    if (!APIKeyName.empty()) {
      (void)UserType.Set(kTypeAPIKey);
    } else if (!Email.empty()) {
      (void)UserType.Set(kTypeEmail);
    }
  } else {
    // Reached only when no type, name or email was given. The answer comes from the two fixed
    // options, but Set's result is still checked.
    std::string chosen;
    if (auto r = ui.AskOne(
            &chosen,
            terminal::SelectPrompt{.Message = "Which auth provider type are you creating a user for?",
                                   .Options = {kTypeAPIKey, kTypeEmail}});
        !r) {
      return r;
    }
    if (auto r = UserType.Set(chosen); !r) return r;
  }

  // Only missing details are asked for. With --type email and --email given, the one question is
  // the password.
  std::vector<terminal::Question> questions;
  if (UserType.String() == kTypeEmail) {
    if (Email.empty())
      questions.push_back({.Name = "email", .Prompt = terminal::InputPrompt{.Message = "New Email"}});
    if (Password.empty()) {
      questions.push_back(
          {.Name = "password", .Prompt = terminal::PasswordPrompt{.Message = "New Password"}});
    }
  } else if (UserType.String() == kTypeAPIKey && APIKeyName.empty()) {
    questions.push_back({.Name = "apiKeyName", .Prompt = terminal::InputPrompt{.Message = "API Key Name"}});
  }
  if (questions.empty()) return {};
  // The map binds each answer name to its field, and the questions list decides which of them are
  // asked.
  return ui.Ask({{"email", &Email}, {"password", &Password}, {"apiKeyName", &APIKeyName}}, questions);
}

std::vector<Flag> CommandCreate::Flags() {
  auto flags = ProjectInputFlags(inputs, "to create its users");
  flags.push_back(
      ValueFlag(&inputs.UserType, Meta{.Name = "type",
                                       .Usage = {.Description = "Select the type of user to create",
                                                 .DefaultValue = "<none>",
                                                 .AllowedValues = {"\"api-key\"", "\"email\""}}}));
  flags.push_back(
      StringFlag{Meta{.Name = "name", .Usage = {.Description = "Specify the name of the new API Key"}},
                 &inputs.APIKeyName});
  flags.push_back(StringFlag{
      Meta{.Name = "email", .Usage = {.Description = "Specify the email of the new user"}}, &inputs.Email});
  flags.push_back(
      StringFlag{Meta{.Name = "password", .Usage = {.Description = "Specify the password of the new user"}},
                 &inputs.Password});
  return flags;
}

Result<void> CommandCreate::AppHandler(const Context& ctx, profile::Profile&, terminal::UI& ui,
                                       cli::Clients& clients, const dosk::App& app) {
  dosk::Client& client = *clients.Dosk;

  if (inputs.UserType.String() == kTypeEmail) {
    auto user = client.CreateUser(ctx, app.GroupID, app.ID, inputs.Email, inputs.Password);
    if (!user) return Fail(Errorf("failed to create user: %w", user.error()));
    // "enabled" is the inverse of the service's Disabled flag. The email comes from the user's
    // data when present and is JSON null otherwise, so the key is never missing.
    ojson out = ojson::object();
    out["id"] = user->ID;
    out["enabled"] = !user->Disabled;
    out["email"] =
        user->Data.is_object() && user->Data.contains("email") ? ojson(user->Data["email"]) : ojson();
    out["type"] = user->Type;
    ui.Print(terminal::NewJSONLog("Successfully created user", std::move(out)));
    return {};
  }
  if (inputs.UserType.String() == kTypeAPIKey) {
    auto key = client.CreateAPIKey(ctx, app.GroupID, app.ID, inputs.APIKeyName);
    if (!key) return Fail(Errorf("failed to create API Key: %w", key.error()));
    // The service hands the key out only now: this record is the one place the user sees it.
    ojson out = ojson::object();
    out["id"] = key->ID;
    out["enabled"] = !key->Disabled;
    out["name"] = key->Name;
    out["key"] = key->Key;
    ui.Print(terminal::NewJSONLog("Successfully created API Key", std::move(out)));
    return {};
  }
  // With neither kind set, nothing is created and the command still succeeds.
  return {};
}

}  // namespace tessary::commands::users
