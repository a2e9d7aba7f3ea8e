#pragma once
// Notices from the admin API shown before a command runs: the daily ones on the first command
// of a day, the per-command ones every time. Failures go to telemetry only.
#include <chrono>

#include "base/context.h"
#include "cli/factory.h"
#include "dosk/client.h"
#include "profile/profile.h"
#include "telemetry/service.h"
#include "terminal/ui.h"

namespace tessary::cli {

// How long the notice request may take in all, as long as the manifest request may.
inline constexpr std::chrono::milliseconds kServiceInfoTimeout{4000};

void ShowServiceInfo(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                     telemetry::Service& telemetry, dosk::Client& dosk,
                     std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The version check and the service-info check the tool runs before every command.
StartupChecks DefaultStartupChecks();

}  // namespace tessary::cli
