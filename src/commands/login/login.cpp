/*
 * Handles logging in: it gathers a cloud API key pair or a local user name and password, and it
 * can open the API-key page in the browser. It then swaps the profile's credentials for the new
 * ones and saves the session that the admin API returns. Resolve runs before Handler and fills
 * LoginInputs in this order: flags, environment, stored profile, then prompts. Handler first asks
 * for confirmation when a different user is stored. If the service rejects the login, Handler puts
 * the old credentials back, so a failed login never replaces a working one.
 */
#include "commands/login/login.h"

#include <optional>

#include "base/format.h"
#include "dosk/client.h"
#include "profile/profile.h"
#include "terminal/ui.h"

namespace tessary::commands::login {

using namespace cli::flags;

namespace {

// This note is shared by the hidden --username and --password flags.
constexpr std::string_view kLocalNote = "This is only useful with a locally running Tessary server";

// The form encoding of a query value: everything but unreserved characters is percent-encoded.
std::string queryEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The loop takes each char as unsigned char, so bytes of 0x80 and above give nibble indexes from
  // 0 to 15 instead of negative values.
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

// How a user other than the one logging in is shown in the confirmation, secret redacted; empty
// when the stored credentials belong to the same user (or to nobody).
struct OtherUser {
  std::string name;
  std::string secret;
};

// The API key is checked first. The user name is compared only when no API key is stored, or when
// the stored key matches the one being logged in with. Secrets are redacted before they can reach
// the prompt.
std::optional<OtherUser> otherUser(const profile::Credentials& stored, const LoginInputs& in) {
  if (!stored.PublicAPIKey.empty() && stored.PublicAPIKey != in.PublicAPIKey) {
    return OtherUser{stored.PublicAPIKey, profile::RedactKey(stored.PrivateAPIKey)};
  }
  if (!stored.Username.empty() && stored.Username != in.Username) {
    return OtherUser{stored.Username, profile::Redact(stored.Password)};
  }
  return std::nullopt;
}

}  // namespace

// An unknown type yields an empty view rather than an error. Resolve is where unsupported types
// are rejected.
std::string_view AuthProvider(std::string_view auth_type) {
  if (auth_type == kAuthTypeCloud) return dosk::kAuthProviderCloud;
  if (auth_type == kAuthTypeLocal) return dosk::kAuthProviderLocal;
  return {};
}

// The base URL appears twice: once raw, as the host of the redirect, and once through queryEscape,
// as the l query value that comes before the encoded page path.
std::string APIKeysPageURL(std::string_view vellor_base_url) {
  // The page path /v2/<project>#access/apiKeys, already encoded as a query value.
  return Sprintf("%s/go?l=%s%s", vellor_base_url, queryEscape(vellor_base_url),
                 "%2Fv2%2F%3Cproject%3E%23access%2FapiKeys");
}

Result<void> LoginInputs::Resolve(profile::Profile& profile, terminal::UI& ui) {
  // This is a snapshot of the stored credentials. Later steps compare against it and borrow from
  // it, and they never change the profile here.
  const profile::Credentials stored = profile.Credentials();
  // Environment keys fill only the keys still empty after flag parsing, so a flag always wins.
  // They are skipped for local logins, with --browser, or when Env is unset.
  if (AuthType == kAuthTypeCloud && !Browser && Env) {
    auto fromEnv = [&](std::string& key, std::string_view name) {
      if (!key.empty()) return;
      if (auto value = Env(std::string(name))) key = *value;
    };
    fromEnv(PublicAPIKey, kEnvPublicAPIKey);
    fromEnv(PrivateAPIKey, kEnvPrivateAPIKey);
  }
  // Only a complete pair counts as provided. A lone --api-key without its private half does not
  // block --browser, and it does not suppress opening the page.
  const bool provided =
      (!Username.empty() && !Password.empty()) || (!PublicAPIKey.empty() && !PrivateAPIKey.empty());

  if (Browser && provided) {
    return Fail(
        Error("credentials will not be authenticated while using browser flag, please login with one or the "
              "other"));
  }

  // The comparison is against a default-constructed Credentials, so it means no field of any kind
  // is stored.
  const bool nothing_stored = stored == profile::Credentials{};
  // The page opens on --browser, and also on a first login where no credentials came from flags or
  // the environment. A failure to open it only prints a warning, and the prompts still follow.
  if (Browser || (nothing_stored && !provided)) {
    if (!ui.OpenBrowser(APIKeysPageURL(profile.VellorBaseURL()))) {
      ui.Print(terminal::NewWarningLog("there was an issue opening your browser"));
    }
  }

  // Questions are only collected here and are asked together in one ui.Ask call at the end. Each
  // question's name must match a key in the binding map passed to Ask.
  std::vector<terminal::Question> questions;
  auto askText = [&](std::string name, std::string message, std::string def) {
    questions.push_back({std::move(name),
                         terminal::InputPrompt{.Message = std::move(message), .Default = std::move(def)},
                         {}});
  };
  auto askSecret = [&](std::string name, std::string message) {
    questions.push_back({std::move(name), terminal::PasswordPrompt{.Message = std::move(message)}, {}});
  };

  // --browser always asks for both keys, because a key made on the just-opened page is expected.
  // Stored values are ignored.
  if (Browser) {
    askText("PublicAPIKey", "Public API Key", "");
    askSecret("PrivateAPIKey", "Private API Key");
  } else if (AuthType == kAuthTypeCloud) {
    // Each field is filled on its own. A key given by flag can therefore be paired with the stored
    // other half of the pair.
    if (PublicAPIKey.empty()) {
      if (!stored.PublicAPIKey.empty()) {
        PublicAPIKey = stored.PublicAPIKey;
      } else {
        askText("PublicAPIKey", "Public API Key", stored.PublicAPIKey);
      }
    }
    if (PrivateAPIKey.empty()) {
      if (!stored.PrivateAPIKey.empty()) {
        PrivateAPIKey = stored.PrivateAPIKey;
      } else {
        askSecret("PrivateAPIKey", "Private API Key");
      }
    }
  } else if (AuthType == kAuthTypeLocal) {
    if (Username.empty()) {
      if (!stored.Username.empty()) {
        Username = stored.Username;
      } else {
        askText("Username", "Username", stored.Username);
      }
    }
    if (Password.empty()) {
      if (!stored.Password.empty()) {
        Password = stored.Password;
      } else {
        askSecret("Password", "Password");
      }
    }
  } else {
    return Fail(Errorf("unsupported login type, use one of [%s] instead",
                       Sprintf("%s, %s", kAuthTypeCloud, kAuthTypeLocal)));
  }

  // When every field was already known, the UI is never touched, so non-interactive runs with full
  // flags or stored credentials work without a terminal.
  if (questions.empty()) return {};
  return ui.Ask({{"PublicAPIKey", &PublicAPIKey},
                 {"PrivateAPIKey", &PrivateAPIKey},
                 {"Username", &Username},
                 {"Password", &Password}},
                questions);
}

std::vector<Flag> CommandLogin::Flags() {
  return {
      StringFlag{
          Meta{.Name = "auth-type",
               .Usage = {.Description = "Specify the auth provider type to login with",
                         .Note = "The 'local' value is only useful with a locally running Tessary server"},
               .Hidden = true},
          &inputs.AuthType, std::string(kAuthTypeCloud)},
      StringFlag{
          Meta{.Name = "api-key",
               .Usage = {.Description = "Specify the public portion of your Vellor programmatic API Key",
                         .Note = Sprintf("Read from %s when the flag is absent", kEnvPublicAPIKey)}},
          &inputs.PublicAPIKey},
      StringFlag{
          Meta{.Name = "private-api-key",
               .Usage = {.Description = "Specify the private portion of your Vellor programmatic API Key",
                         .Note = Sprintf("Read from %s when the flag is absent, which keeps the key out of "
                                         "the process list",
                                         kEnvPrivateAPIKey)}},
          &inputs.PrivateAPIKey},
      StringFlag{Meta{.Name = "username",
                      .Usage = {.Description = "Specify the username of your local Tessary credentials",
                                .Note = std::string(kLocalNote)},
                      .Hidden = true},
                 &inputs.Username},
      StringFlag{Meta{.Name = "password",
                      .Usage = {.Description = "Specify the password of your local Tessary credentials",
                                .Note = std::string(kLocalNote)},
                      .Hidden = true},
                 &inputs.Password},
      BoolFlag{
          Meta{.Name = "browser",
               .Usage = {.Description = "Direct browser to project access page to create a new API Key for "
                                        "logging into a project",
                         .Note = "Can not be used in combination with login credentials"}},
          &inputs.Browser},
  };
}

// Resolve has already filled inputs. This method only confirms, authenticates and persists.
Result<void> CommandLogin::Handler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                                   cli::Clients& clients) {
  const profile::Credentials stored = profile.Credentials();
  if (auto other = otherUser(stored, inputs)) {
    // Confirm returns a result holding a bool. An error (for example, no terminal to ask on) fails
    // the command, and "no" ends it successfully with nothing changed.
    auto proceed = ui.Confirm(
        "This action will terminate the existing session for user: %s (%s), would you like to proceed?",
        other->name, other->secret);
    if (!proceed) return Fail(proceed.error());
    if (!*proceed) return {};
  }

  const profile::Credentials creds{inputs.PublicAPIKey, inputs.PrivateAPIKey, inputs.Username,
                                   inputs.Password};
  // The new credentials go into the in-memory profile before authenticating. Only the Save below
  // writes them to disk, and only after a session was obtained.
  profile.SetCredentials(creds);
  auto session = clients.Dosk->Authenticate(ctx, AuthProvider(inputs.AuthType), creds);
  if (!session) {
    // Nothing of a rejected login may reach the file, even if something saves the profile later.
    profile.SetCredentials(stored);
    return Fail(session.error());
  }

  // The session is saved together with the credentials in one Save, so the file never holds a
  // session from one user next to credentials from another.
  profile.SetSession({session->AccessToken, session->RefreshToken});
  if (auto saved = profile.Save(); !saved) return Fail(saved.error());

  ui.Print(terminal::NewTextLog("Successfully logged in"));
  return {};
}

}  // namespace tessary::commands::login
