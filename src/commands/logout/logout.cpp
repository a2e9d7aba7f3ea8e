/*
 * Logs out by clearing the active profile's credentials and session, and saving the profile; a
 * failed save fails the command before the success message.
 */
#include "commands/logout/logout.h"

#include "profile/profile.h"
#include "terminal/ui.h"

namespace tessary::commands::logout {

Result<void> CommandLogout::Handler(const Context&, profile::Profile& profile, terminal::UI& ui,
                                    cli::Clients&) {
  profile.ClearCredentials();
  profile.ClearSession();
  if (auto saved = profile.Save(); !saved) return Fail(saved.error());
  ui.Print(terminal::NewTextLog("Successfully logged out"));
  return {};
}

}  // namespace tessary::commands::logout
