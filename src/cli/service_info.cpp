/*
 * Fetches notices from the admin API before a command runs and prints them, and assembles the
 * default pre-command checks. The profile's last-check date decides whether the daily notices are
 * due. The version check builds its own HTTP transport with the manifest timeouts.
 */
#include "cli/service_info.h"

#include "base/build_info.h"
#include "cli/version_check.h"

namespace tessary::cli {

void ShowServiceInfo(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                     telemetry::Service& telemetry, dosk::Client& dosk,
                     std::chrono::system_clock::time_point now) {
  // Runs before every command: a silent or trickling service must not hold the command up.
  auto info = dosk.GetInfo(ctx.WithTimeout(kServiceInfoTimeout), build::Version);
  if (!info) {
    // The failure is recorded as a command error event; the user sees nothing, and the command
    // goes on.
    telemetry.TrackEvent(telemetry::kEventTypeCommandError, telemetry::ErrorFields(info.error()));
    return;
  }
  // The date is saved only on a new day and only after a successful request. A failed request
  // therefore leaves it unchanged, and the daily notices come again on the next command.
  const bool new_day = !SameCalendarDay(now, profile.LastCLIInfoCheckDate());
  std::vector<terminal::Log> notices;
  if (new_day) {
    for (const auto& n : info->Daily) notices.push_back(terminal::NewTextLog("%s", n));
  }
  for (const auto& n : info->PerCommand) notices.push_back(terminal::NewTextLog("%s", n));
  if (!notices.empty()) ui.Print(std::span<const terminal::Log>(notices));
  if (new_day) profile.SetLastCLIInfoCheck(now);
}

StartupChecks DefaultStartupChecks() {
  StartupChecks checks;
  checks.version = [](const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                      telemetry::Service& telemetry, dosk::Client&) {
    // Each run gets a fresh transport; the dosk client passed to this check is unused.
    auto transport =
        http::NewTransport({.timeout = kManifestTimeout, .connect_timeout = kManifestConnectTimeout});
    CheckForNewVersion(ctx, profile, ui, telemetry, *transport);
  };
  checks.service_info = [](const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                           telemetry::Service& telemetry,
                           dosk::Client& dosk) { ShowServiceInfo(ctx, profile, ui, telemetry, dosk); };
  return checks;
}

}  // namespace tessary::cli
