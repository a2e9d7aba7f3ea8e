#pragma once
// The login profile: a named set of settings kept in one YAML file per profile under the
// per-user configuration directory (credentials, session tokens, custom server addresses, the
// telemetry choice and the times of the last version and info checks).
//
// Reads of a key look, in order, at a value set during this run, the environment variable
// TAVIN_<PROFILE>.<KEY> (upper case), the loaded file, and finally give the empty string.
// Environment values are never written back to the file.
//
// One Profile is shared by the command framework and the admin client; every operation takes an
// internal lock, so session updates and saves from several threads never interleave.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tessary::profile {

// The telemetry mode, usable as a flag value. Accepted: "" (same as "on"), "on", "off",
// "stdout". A mode read from a hand-edited file may hold anything else; telemetry treats such a
// value as off.
class Mode {
 public:
  static constexpr std::string_view kEmpty = "";
  static constexpr std::string_view kOn = "on";
  static constexpr std::string_view kOff = "off";
  static constexpr std::string_view kStdout = "stdout";

  Mode() = default;
  // Takes the value as it is, without checking; use Parse or Set for user input.
  explicit Mode(std::string value) : value_(std::move(value)) {}

  // Checks and takes a flag value; fails with "unsupported value, use one of [on, off] instead"
  // ("stdout" is accepted but not advertised).
  static Result<Mode> Parse(std::string_view value);
  Result<void> Set(std::string_view value);

  const std::string& String() const { return value_; }
  // The name the flag usage shows for the value's type.
  static constexpr std::string_view Type() { return "string"; }
  bool Empty() const { return value_.empty(); }

  friend bool operator==(const Mode&, const Mode&) = default;

 private:
  std::string value_;
};

// Values given by global flags in this run; empty when the flag was not given.
struct Flags {
  std::string VellorBaseURL;  // --vellor-url
  std::string DoskBaseURL;    // --tessary-url
  Mode TelemetryMode;         // --telemetry
};

struct Credentials {
  std::string PublicAPIKey;
  std::string PrivateAPIKey;
  std::string Username;
  std::string Password;
  friend bool operator==(const Credentials&, const Credentials&) = default;
};

struct Session {
  std::string AccessToken;
  std::string RefreshToken;
  friend bool operator==(const Session&, const Session&) = default;
};

// Profile keys as written in the file.
namespace keys {
inline constexpr std::string_view PublicAPIKey = "public_api_key";
inline constexpr std::string_view PrivateAPIKey = "private_api_key";
inline constexpr std::string_view Username = "username";
inline constexpr std::string_view Password = "password";
inline constexpr std::string_view AccessToken = "access_token";
inline constexpr std::string_view RefreshToken = "refresh_token";
inline constexpr std::string_view TelemetryMode = "telemetry_mode";
inline constexpr std::string_view DoskBaseURL = "custom_dosk_base_url";
inline constexpr std::string_view VellorBaseURL = "custom_vellor_base_url";
inline constexpr std::string_view LastVersionCheck = "last_version_check";
inline constexpr std::string_view LastCLIInfoCheck = "last_cli_info_check";
}  // namespace keys

inline constexpr std::string_view kDefaultName = "default";

// Times stored in the profile. The zero value (the epoch) means "never".
using Time = std::chrono::system_clock::time_point;

// RFC 3339 in the local zone with the fraction of a second to nanoseconds, trailing zeros
// dropped ("2026-12-15T04:05:06.5+01:00"); "Z" when the local offset is zero.
std::string FormatTime(Time t);
// Parses RFC 3339 with an optional fraction and a "Z" or "+hh:mm" offset.
std::optional<Time> ParseTime(std::string_view text);
// The calendar date of an RFC 3339 time as written, in the zone of its own offset (the date of
// "2026-12-18T00:26:13+02:00" is 18 December, although in UTC it is the 17th); nullopt when
// ParseTime refuses the text.
std::optional<std::chrono::year_month_day> ParseTimeDate(std::string_view text);

// Looks up one environment variable; nullopt when it is unset.
using Getenv = std::function<std::optional<std::string>(const std::string& name)>;
// The process environment.
Getenv ProcessEnv();

// Where a profile lives and what it sees; NewProfile fills it from the operating system, tests
// fill it by hand.
struct Environment {
  std::string config_dir;         // per-user configuration directory (the parent of tessary-cli)
  std::string cache_dir;          // per-user cache directory; empty when it cannot be determined
  std::string working_directory;  // the process's current directory
  Getenv getenv;                  // environment overrides of single keys; null means none
};

// The per-user configuration directory: XDG_CONFIG_HOME, else $HOME/.config.
Result<std::string> UserConfigDir(const Getenv& getenv);
// The per-user cache directory: XDG_CACHE_HOME, else $HOME/.cache.
Result<std::string> UserCacheDir(const Getenv& getenv);
// The profile directory: the configuration directory joined with "tessary-cli".
Result<std::string> HomeDir();

class Profile {
 public:
  Profile(std::string name, Environment env);
  ~Profile();
  Profile(const Profile&) = delete;
  Profile& operator=(const Profile&) = delete;

  // Flag values of this run; the framework binds the global flags to these members.
  Flags flags;

  // Empty until resolved (the framework empties it when it registers --profile), then "default"
  // unless --profile was given.
  std::string Name() const;
  void SetName(std::string name);

  const std::string& WorkingDirectory() const { return env_.working_directory; }
  // The profile directory and the profile file.
  std::string Dir() const;
  std::string Path() const;
  // <cache dir>/tessary-cli, the tool's own cache directory; empty when the cache directory is
  // unknown.
  std::string CacheDir() const;
  // <cache dir>/tessary-cli/hosting-assets/<name>.json; empty when the cache directory is unknown.
  Result<std::string> HostingAssetCachePath() const;

  // Reads the profile file into the store. A missing file is not an error. Any other failure:
  // "failed to load CLI profile: %w".
  Result<void> Load();
  // Fixes the name, takes the telemetry mode from the store when no flag gave one, records the
  // flag values and saves.
  Result<void> ResolveFlags();
  // Writes the whole store to the profile file (directory 0700 and file 0600), replacing it in
  // one rename so that a failure never leaves half a file. Other top-level keys of the file are
  // kept. Any failure: "failed to save CLI profile: %w".
  Result<void> Save();

  // Key access; keys are compared without regard to case.
  std::string GetString(std::string_view key) const;
  void SetString(std::string_view key, std::string value);
  void Clear(std::string_view key) { SetString(key, ""); }

  tessary::profile::Credentials Credentials() const;
  void SetCredentials(const tessary::profile::Credentials& c);
  void ClearCredentials();

  tessary::profile::Session Session() const;
  void SetSession(const tessary::profile::Session& s);
  void ClearSession();

  // custom_dosk_base_url, or the service's default admin API address when empty.
  std::string DoskBaseURL() const;
  void SetDoskBaseURL(std::string url);
  // custom_vellor_base_url, or the cloud platform's default address when empty.
  std::string VellorBaseURL() const;
  void SetVellorBaseURL(std::string url);

  Mode TelemetryMode() const;

  // The zero time when unset or unparsable. The setters save at once and ignore a save failure.
  Time LastVersionCheck() const;
  void SetLastVersionCheck(Time t);
  Time LastCLIInfoCheck() const;
  void SetLastCLIInfoCheck(Time t);
  // The calendar dates of the two times in the zone each was written in (see ParseTimeDate);
  // nullopt when unset or unparsable.
  std::optional<std::chrono::year_month_day> LastVersionCheckDate() const;
  std::optional<std::chrono::year_month_day> LastCLIInfoCheckDate() const;

 private:
  struct Store;  // the loaded file and the values set in this run

  std::string getLocked(std::string_view key) const;
  void setLocked(std::string_view key, std::string value);
  Result<void> loadLocked();
  Result<void> saveLocked();

  mutable std::mutex mu_;
  std::string name_;
  Environment env_;
  std::string dir_;
  std::unique_ptr<Store> store_;
};

// A profile with the given name for this process: its directory from the per-user configuration
// directory, the current working directory and the process environment.
// Fails with "failed to create CLI profile: %w" or "failed to get current working directory: %w".
Result<std::unique_ptr<Profile>> NewProfile(std::string name);
Result<std::unique_ptr<Profile>> NewDefaultProfile();

// Every byte replaced by "*".
std::string Redact(std::string_view text);
// Masks each "-"-separated part of a key but the last: "abcd-ef12" gives "****-ef12"; a key
// without "-" is masked completely.
std::string RedactKey(std::string_view key);

}  // namespace tessary::profile
