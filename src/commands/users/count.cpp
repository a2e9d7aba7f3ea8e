/*
 * Implements user count. Once the app is resolved, AppHandler sends a usage event with the
 * profile's public API key and ignores its result. It then asks the service for the user count and
 * prints it as one text line. A failed count is wrapped as "failed to get user count" and nothing
 * is printed.
 */
#include "commands/users/count.h"

#include "base/format.h"
#include "commands/users/inputs.h"
#include "dosk/client.h"
#include "profile/profile.h"
#include "terminal/ui.h"

namespace tessary::commands::users {

namespace {
constexpr char kEventCount[] = "USERS.COUNT";
}

std::vector<cli::flags::Flag> CommandCount::Flags() {
  return ProjectInputFlags(inputs, "to display number of users’");
}

Result<void> CommandCount::AppHandler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                                      cli::Clients& clients, const dosk::App& app) {
  dosk::Client& client = *clients.Dosk;
  // Usage events are best effort: their outcome never changes what the command does.
  (void)client.TrackEvent(ctx, app.GroupID, app.ID, profile.Credentials().PublicAPIKey, kEventCount, {});
  auto count = client.UsersCount(ctx, app.GroupID, app.ID);
  if (!count) return Fail(Errorf("failed to get user count: %w", count.error()));
  ui.Print(terminal::NewTextLog("Number of Application Users: %d", *count));
  return {};
}

}  // namespace tessary::commands::users
