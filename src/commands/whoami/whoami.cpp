/*
 * Reports the profile's signed-in identity and, when asked, the projects the API key can see. The
 * handler stops at the first state that applies: no stored secret, no session token, or signed in.
 * The project listing runs only with --show-projects and a Vellor client.
 */
#include "commands/whoami/whoami.h"

#include "base/format.h"
#include "profile/profile.h"
#include "terminal/ui.h"
#include "vellor/client.h"

namespace tessary::commands::whoami {

using namespace cli::flags;

std::vector<Flag> CommandWhoami::Flags() {
  return {BoolFlag{Meta{.Name = "show-projects",
                        .Usage = {.Description = "Show projects associated with this profile's API Key"}},
                   &inputs.ShowProjects}};
}

Result<void> CommandWhoami::Handler(const Context&, profile::Profile& profile, terminal::UI& ui,
                                    cli::Clients& clients) {
  const profile::Credentials creds = profile.Credentials();
  const profile::Session session = profile.Session();

  // With neither a private API key nor a password, no identity is shown at all.
  if (creds.PrivateAPIKey.empty() && creds.Password.empty()) {
    ui.Print(terminal::NewTextLog("No user is currently logged in"));
    return {};
  }

  const bool has_key = !creds.PublicAPIKey.empty();
  // A stored public API key takes precedence, and the username is shown only for password logins.
  const std::string& user = has_key ? creds.PublicAPIKey : creds.Username;
  // Stored credentials without an access token name the user but report it as logged out.
  if (session.AccessToken.empty()) {
    ui.Print(terminal::NewTextLog("The user, %s, is not currently logged in", user));
    return {};
  }

  // The secret shown matches the kind of login: the private key redacted as a key, or the password
  // redacted.
  const std::string secret =
      has_key ? profile::RedactKey(creds.PrivateAPIKey) : profile::Redact(creds.Password);
  ui.Print(terminal::NewTextLog("Currently logged in user: %s (%s)", user, secret));

  // Without the flag, or without a Vellor client, the command ends after the identity line.
  if (!inputs.ShowProjects || clients.Vellor == nullptr) return {};
  // The projects were asked for: not being able to list them (Ctrl-C included) is a failure of
  // the command, not an empty answer.
  auto groups = vellor::AllGroups(*clients.Vellor);
  if (!groups) return Fail(groups.error());
  std::vector<terminal::TableRow> rows;
  rows.reserve(groups->size());
  for (const auto& g : *groups) rows.push_back({{"Project ID", g.ID}, {"Project Name", g.Name}});
  // The table title carries the count, for example "Projects available (3)".
  ui.Print(terminal::NewTableLog(Sprintf("Projects available (%d)", groups->size()),
                                 {"Project ID", "Project Name"}, rows));
  return {};
}

}  // namespace tessary::commands::whoami
