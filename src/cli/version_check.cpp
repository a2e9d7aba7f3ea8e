/*
 * Sorts semantic versions and runs the once-a-day update check that prints install instructions.
 * CheckForNewVersion compares today's local date with the last check date stored in the profile.
 * If they differ, it calls CheckVersion with the manifest address, the build's own version and its
 * platform key. CheckVersion fetches the manifest, parses both versions with ParseSemVer, orders
 * them with CompareSemVer, and looks up the download address for this platform. A successful
 * check, even one that finds nothing newer, stores today's date, while a failure is only reported
 * to telemetry, so the next command tries again.
 */
#include "cli/version_check.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>

#include "base/build_info.h"
#include "base/feedback.h"
#include "base/format.h"

namespace tessary::cli {

namespace {

// An empty string does not count as digits, so an empty identifier is never treated as numeric;
// only ASCII digits qualify.
bool isDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The identifier alphabet of semantic versions: ASCII letters, digits and the hyphen.
bool isIdentChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// A numeric part: digits without a leading zero, small enough to hold.
std::optional<unsigned long long> parseNumber(std::string_view s) {
  // "0" is accepted but "007" is refused. At most 18 digits are allowed, so the value is at most
  // 10^18-1 and fits in unsigned long long without strtoull overflowing.
  if (!isDigits(s) || (s.size() > 1 && s[0] == '0') || s.size() > 18) return std::nullopt;
  return std::strtoull(std::string(s).c_str(), nullptr, 10);
}

// Dot-separated identifiers, none empty; numeric ones without leading zeros when `numeric_rule`.
std::optional<std::vector<std::string>> parseIdentifiers(std::string_view s, bool numeric_rule) {
  // Splits on each dot. An empty identifier anywhere (empty input, "a..b", a trailing "a.")
  // refuses the whole text.
  std::vector<std::string> out;
  while (true) {
    std::size_t dot = s.find('.');
    std::string_view id = s.substr(0, dot);
    if (id.empty()) return std::nullopt;
    for (char c : id) {
      if (!isIdentChar(c)) return std::nullopt;
    }
    // Only pre-release identifiers pass numeric_rule; build metadata may hold "001", while a
    // pre-release "alpha.01" is refused.
    if (numeric_rule && isDigits(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
    out.emplace_back(id);
    if (dot == std::string_view::npos) return out;
    s.remove_prefix(dot + 1);
  }
}

}  // namespace

// Empty text is never plain, so it becomes '' and still stays one word.
std::string ShellWord(std::string_view text) {
  auto plain = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           std::string_view("-._~/:@%+=,").find(c) != std::string_view::npos;
  };
  if (!text.empty() && std::all_of(text.begin(), text.end(), plain)) return std::string(text);
  std::string out = "'";
  for (char c : text) {
    // A single quote cannot appear inside single quotes, so it closes the quote, adds an escaped
    // quote and reopens: it's becomes 'it'\''s'.
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Build metadata is not stored, so it never appears in the output; {1,2,3,{"beta","1"}} gives
// "1.2.3-beta.1".
std::string SemVer::String() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  for (std::size_t i = 0; i < prerelease.size(); ++i) s += (i == 0 ? "-" : ".") + prerelease[i];
  return s;
}

std::optional<SemVer> ParseSemVer(std::string_view text) {
  // The '+' is split off first, so a hyphen inside build metadata is not taken as the start of a
  // pre-release. The metadata is only validated, then dropped.
  std::size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    if (!parseIdentifiers(text.substr(plus + 1), false)) return std::nullopt;
    text = text.substr(0, plus);
  }
  std::string_view pre;
  // Only the first hyphen ends the core, so in "1.0.0-rc-1" the identifier "rc-1" keeps its inner
  // hyphen.
  std::size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    text = text.substr(0, dash);
  }
  SemVer v;
  unsigned long long* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    std::size_t dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    auto n = parseNumber(text.substr(0, dot));
    if (!n) return std::nullopt;
    *parts[i] = *n;
    text = i < 2 ? text.substr(dot + 1) : std::string_view();
  }
  // The pre-release is checked after the core, so "1.2.3-" fails on its empty identifier.
  if (dash != std::string_view::npos) {
    auto ids = parseIdentifiers(pre, true);
    if (!ids) return std::nullopt;
    v.prerelease = std::move(*ids);
  }
  return v;
}

int CompareSemVer(const SemVer& a, const SemVer& b) {
  auto cmp = [](auto x, auto y) { return x < y ? -1 : (x > y ? 1 : 0); };
  if (int c = cmp(a.major, b.major)) return c;
  if (int c = cmp(a.minor, b.minor)) return c;
  if (int c = cmp(a.patch, b.patch)) return c;
  // A release outranks any of its pre-releases.
  if (a.prerelease.empty() || b.prerelease.empty()) {
    // Both are empty: 0, meaning equal. Only b has a pre-release: cmp(0,1)*-1 gives 1, so a ranks
    // higher. Only a has one: -1.
    return cmp(b.prerelease.empty() ? 1 : 0, a.prerelease.empty() ? 1 : 0) * -1;
  }
  for (std::size_t i = 0; i < a.prerelease.size() && i < b.prerelease.size(); ++i) {
    const std::string& x = a.prerelease[i];
    const std::string& y = b.prerelease[i];
    bool xn = isDigits(x), yn = isDigits(y);
    int c = 0;
    if (xn && yn) {
      // Numbers have no leading zeros, so a longer one is larger: "10" beats "9" on length before
      // any character is compared.
      c = x.size() != y.size() ? cmp(x.size(), y.size()) : cmp(x.compare(y), 0);
    } else if (xn != yn) {
      c = xn ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
    } else {
      // Two alphanumeric identifiers compare byte by byte in ASCII order, so "Beta" ranks below
      // "alpha".
      c = cmp(x.compare(y), 0);
    }
    if (c) return c;
  }
  // When every shared identifier is equal, the longer list wins: 1.0.0-alpha ranks below
  // 1.0.0-alpha.1.
  return cmp(a.prerelease.size(), b.prerelease.size());
}

std::string ManifestURL() {
  // An empty variable counts as unset.
  if (const char* env = std::getenv("TESSARY_CLI_MANIFEST_URL"); env != nullptr && *env != '\0') return env;
  return std::string(build::ManifestURL);
}

Result<NewVersion> CheckVersion(const Context& ctx, http::Transport& transport, const std::string& url,
                                std::string_view own_version, std::string_view os_arch) {
  http::Request req;
  req.url = url;
  auto resp = transport.Do(ctx, std::move(req));
  if (!resp) return Fail(resp.error());
  if (resp->status != 200)
    return Fail(feedback::ErrUnexpectedStatusCode("get cli version manifest", resp->status));
  // A manifest is a few hundred bytes; anything far larger is not one.
  auto body = resp->ReadBody(std::size_t{1} << 20);
  if (!body) return Fail(body.error());
  // Parsing without exceptions turns a malformed body into a discarded value instead of a throw.
  nlohmann::json manifest = nlohmann::json::parse(*body, nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object())
    return Fail(Errorf("invalid version manifest: not a JSON object"));
  std::string latest_text;
  // A missing "version" leaves the text empty, which ParseSemVer refuses, so the error names an
  // empty version.
  if (auto it = manifest.find("version"); it != manifest.end()) {
    if (!it->is_string()) return Fail(Errorf("invalid version manifest: \"version\" is not a string"));
    latest_text = it->get<std::string>();
  }
  auto latest = ParseSemVer(latest_text);
  if (!latest) return Fail(Errorf("failed to parse version v%s", latest_text));
  auto own = ParseSemVer(own_version);
  if (!own) return Fail(Errorf("failed to parse version v%s", own_version));
  // An own version that is equal or newer returns an empty NewVersion, and the platform entry is
  // never looked at.
  if (CompareSemVer(*own, *latest) >= 0) return NewVersion{};

  const nlohmann::json* build = nullptr;
  if (auto info = manifest.find("info"); info != manifest.end() && info->is_object()) {
    if (auto b = info->find(std::string(os_arch)); b != info->end() && b->is_object()) build = &*b;
  }
  // Once a newer version is known, a manifest with no object for this platform is an error rather
  // than a silent pass.
  if (build == nullptr) return Fail(Errorf("unrecognized CLI OS build: %s", os_arch));
  std::string download;
  // A missing or non-string "url" leaves the address empty, and the newer version is still
  // returned.
  if (auto u = build->find("url"); u != build->end() && u->is_string()) download = u->get<std::string>();
  return NewVersion{latest->String(), download};
}

bool SameCalendarDay(std::chrono::system_clock::time_point now,
                     std::optional<std::chrono::year_month_day> last) {
  if (!last) return false;
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  // If the local time cannot be worked out, the result counts as a different day, so the check
  // runs.
  if (localtime_r(&t, &local) == nullptr) return false;
  // tm_year counts from 1900 and tm_mon from 0, hence the +1900 and +1 before comparing with the
  // stored date.
  return static_cast<long long>(local.tm_year) + 1900 == static_cast<int>(last->year()) &&
         static_cast<unsigned>(local.tm_mon + 1) == static_cast<unsigned>(last->month()) &&
         static_cast<unsigned>(local.tm_mday) == static_cast<unsigned>(last->day());
}

void CheckForNewVersion(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                        telemetry::Service& telemetry, http::Transport& transport,
                        std::chrono::system_clock::time_point now) {
  if (SameCalendarDay(now, profile.LastVersionCheckDate())) return;
  auto found = CheckVersion(ctx, transport, ManifestURL(), build::Version, build::OSArch);
  // A failed check does not store the date, so the next command checks again.
  if (!found) {
    telemetry.TrackEvent(telemetry::kEventTypeCommandError, telemetry::ErrorFields(found.error()));
    return;
  }
  // The date is stored before the result is inspected, so an up-to-date result also ends checking
  // for the day.
  profile.SetLastVersionCheck(now);
  if (found->version.empty()) return;
  const std::string program(build::Name);
  // The download address is quoted with ShellWord so the printed curl line stays one word when
  // pasted.
  ui.Print(terminal::NewWarningLog("A new version (v%s) of the Tessary CLI is available: %s\n",
                                   found->version, found->url),
           terminal::NewDebugLog("(This message will only display once per day)\n"),
           terminal::NewListLog("To install with NPM, run the following:",
                                std::vector<terminal::Cell>{
                                    Sprintf("npm install -g vellor-tessary-cli@v%s\n", found->version)}),
           terminal::NewFollowupLog(
               "To install with curl, run the following:",
               std::vector<terminal::Cell>{Sprintf("curl -o ./%s %s", program, ShellWord(found->url)),
                                           Sprintf("chmod +x ./%s\n", program)}));
  // This event is tracked only when a notice was printed.
  telemetry.TrackEvent(telemetry::kEventTypeCommandVersionCheck);
}

}  // namespace tessary::cli
