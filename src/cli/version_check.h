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

// `text` as one word for a POSIX shell: as it is when it holds only characters no shell treats
// specially, else in single quotes. The download address comes from the manifest, and a user
// pastes the suggested command as it is printed.
std::string ShellWord(std::string_view text);

// How long the manifest request may take in all.
inline constexpr std::chrono::milliseconds kManifestTimeout{4000};
// How long reaching the download site may take. A failed check runs again on the next command,
// so an offline user pays this on every command; a reachable host answers far sooner.
inline constexpr std::chrono::milliseconds kManifestConnectTimeout{500};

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

// Runs CheckVersion at most once per calendar day, prints the update notice when
// there is a newer version and remembers the day in the profile once the check has succeeded.
void CheckForNewVersion(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                        telemetry::Service& telemetry, http::Transport& transport,
                        std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// True when `now`, in the local zone, falls on the calendar date `last` (a stored time's date in
// the zone it was written in, see profile::ParseTimeDate); false when there is no `last`. Each
// time is read in its own zone: a time stored just after midnight at +02:00 belongs to that
// date, whatever date the same instant has here.
bool SameCalendarDay(std::chrono::system_clock::time_point now,
                     std::optional<std::chrono::year_month_day> last);

}  // namespace tessary::cli
