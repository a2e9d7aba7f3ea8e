#pragma once
// The daily check for a newer release of the tool. It reads the version manifest published with
// the downloads and, when it names a newer version with a build for this platform, prints how to
// install it. It never stops a command: its failures go to telemetry only, and the manifest
// request has a short time limit so that an unreachable download site cannot hold a command up.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "http/client.h"
#include "profile/profile.h"
#include "telemetry/service.h"
#include "terminal/ui.h"

namespace tessary::cli {

// A semantic version: major.minor.patch with optional pre-release identifiers; build metadata
// is accepted but plays no part in precedence.
struct SemVer {
  unsigned long long major = 0, minor = 0, patch = 0;
  std::vector<std::string> prerelease;

  // "1.2.3" or "1.2.3-beta.1" (no build metadata, no "v").
  std::string String() const;
};
std::optional<SemVer> ParseSemVer(std::string_view text);
// Negative, zero or positive as a has lower, equal or higher precedence than b.
int CompareSemVer(const SemVer& a, const SemVer& b);

// How long the manifest request may take in all.
inline constexpr std::chrono::milliseconds kManifestTimeout{4000};

// The manifest address: TESSARY_CLI_MANIFEST_URL when set, else the build's constant.
std::string ManifestURL();

struct NewVersion {
  std::string version;  // empty: the tool is up to date
  std::string url;
};

// Fetches the manifest at `url` and compares its version with `own_version`; a newer version is
// returned with the download address of the `os_arch` build.
Result<NewVersion> CheckVersion(const Context& ctx, http::Transport& transport, const std::string& url,
                                std::string_view own_version, std::string_view os_arch);

// Runs CheckVersion at most once per calendar day (local time), prints the update notice when
// there is a newer version and remembers the day in the profile once the check has succeeded.
void CheckForNewVersion(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                        telemetry::Service& telemetry, http::Transport& transport,
                        std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// True when a and b fall on the same calendar day in local time.
bool SameLocalDay(std::chrono::system_clock::time_point a, std::chrono::system_clock::time_point b);

}  // namespace tessary::cli
