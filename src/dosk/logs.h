#pragma once
// The records of an app's logs as the admin API exchanges them, the query of a logs request, and
// the time values the requests and entries carry.
#include <chrono>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::dosk {

// A point in time together with the zone offset it was written in, so that a time the service
// sends can be shown in the service's zone and a time the user typed is sent in the user's.
struct ZonedTime {
  std::chrono::sys_time<std::chrono::nanoseconds> Instant{};  // UTC
  int OffsetSeconds = 0;                                      // east of UTC

  bool operator==(const ZonedTime&) const = default;
};

// The years a ZonedTime can hold, whole and in any zone: its instant counts nanoseconds in 64
// bits, which spans 1677-09-21 to 2262-04-11 in UTC.
inline constexpr int kMinZonedYear = 1678;
inline constexpr int kMaxZonedYear = 2261;

// Parses RFC 3339 ("2024-05-01T10:00:00.123456Z", "...+02:00"); a fraction of any length down
// to nanoseconds. nullopt for anything else, a year outside kMinZonedYear to kMaxZonedYear
// included.
std::optional<ZonedTime> ParseRFC3339(std::string_view text);
// The instant `t` written at `offset_seconds`; nullopt when its year there lies outside
// kMinZonedYear to kMaxZonedYear.
std::optional<ZonedTime> ZonedFromMillis(std::chrono::sys_time<std::chrono::milliseconds> t,
                                         int offset_seconds);
// b - a, as a sign and a magnitude: two times a ZonedTime holds can lie further apart than a
// signed 64-bit count of nanoseconds reaches, but never further than an unsigned one does.
struct TimeSpan {
  bool Negative = false;
  std::uint64_t Nanos = 0;
};
TimeSpan Between(const ZonedTime& a, const ZonedTime& b);
// RFC 3339 in the time's own offset with at most three fraction digits (the fraction cut, not
// rounded), trailing zero digits dropped and no point for a whole second; "Z" for offset zero,
// else ±hh:mm. The form of start_date and end_date.
std::string FormatLogQueryTime(const ZonedTime& t);

// What a logs request asks for; an absent Start or End means no bound.
struct LogsOptions {
  bool ErrorsOnly = false;
  std::vector<std::string> Types;  // service log types, e.g. FUNCTION, AUTH
  std::optional<ZonedTime> Start;
  std::optional<ZonedTime> End;
};

// The query of a logs request: type (joined by commas), errors_only, start_date, end_date, each
// only when it applies.
std::map<std::string, std::string> LogsQuery(const LogsOptions& opts);

struct LogAuthEvent {
  bool Failed = false;   // failed
  std::string Type;      // type
  std::string Provider;  // provider
};

// One log entry.
struct Log {
  std::vector<nlohmann::json> Messages;  // messages: any JSON values
  std::string Type;                      // type, e.g. FUNCTION, DB_TRIGGER
  ZonedTime Started;                     // started
  ZonedTime Completed;                   // completed
  std::int64_t MemTimeUsage = 0;         // mem_time_usage
  std::string Error;                     // error
  std::string ErrorCode;                 // error_code
  LogAuthEvent AuthEvent;                // auth_event
  std::string EventSubscriptionID;       // event_subscription_id
  std::string EventSubscriptionName;     // event_subscription_name
  std::string FunctionID;                // function_id
  std::string FunctionName;              // function_name
  std::string IncomingWebhookID;         // incoming_webhook_id
  std::string IncomingWebhookName;       // incoming_webhook_name
  std::string LogForwarderName;          // log_forwarder_name
  std::string EndpointRoute;             // endpoint_route
};

using Logs = std::vector<Log>;

// Orders entries by start time, earliest first; entries that started together keep their order.
void SortLogs(Logs& logs);

}  // namespace tessary::dosk
