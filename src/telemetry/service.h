#pragma once
// Usage events of a command run: a start event and a completion or error event, tagged with the
// command, the tool's version, an execution ID shared by the run and the user's public API key.
// Depending on the profile's telemetry mode they go to the analytics service, to standard output,
// or nowhere. Telemetry never fails a command: nothing here returns an error.
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/build_info.h"
#include "base/error.h"
#include "profile/profile.h"

namespace tessary::telemetry {

// The name of an event.
using EventType = std::string;

inline constexpr std::string_view kEventTypeCommandStart = "COMMAND_START";
inline constexpr std::string_view kEventTypeCommandComplete = "COMMAND_COMPLETE";
inline constexpr std::string_view kEventTypeCommandError = "COMMAND_ERROR";
inline constexpr std::string_view kEventTypeCommandVersionCheck = "COMMAND_VERSION_CHECK";

// The value of one event field. An Error is shown by its message.
using EventValue = std::variant<std::string, std::int64_t, double, bool, Error>;

struct EventData {
  std::string Key;
  EventValue Value;
};

// The default text form of a value ("%v").
std::string ValueText(const EventValue& v);

// "err" with the error itself and "err_msg" with its message.
std::vector<EventData> ErrorFields(const Error& err);
// "app_config_version" with the version as decimal text.
EventData ConfigVersionField(int config_version);

class Service {
 public:
  virtual ~Service() = default;
  // Sends whatever is still queued and stops. Waits at most a couple of seconds when the
  // analytics service cannot be reached. Safe to call more than once.
  virtual void Close() = 0;
  // Queues one event; never blocks on the network.
  virtual void TrackEvent(std::string_view event_type, std::vector<EventData> data = {}) = 0;
  // The execution ID shared by the events of this run (24 hex digits); empty when nothing is
  // tracked.
  virtual std::string ExecutionID() const { return {}; }
};

// Where events go; the defaults are the build's constants and the process's standard output.
struct Options {
  std::string write_key = std::string(build::AnalyticsWriteKey);  // empty: send nothing
  std::string endpoint = std::string(build::AnalyticsEndpoint);   // base address of the tracking API
  std::ostream* out = nullptr;                                    // "stdout" mode; null is std::cout
};

// "off" (or a value no mode knows): a service that does nothing. "" and "on": events sent to
// the analytics service, or nothing when no write key is built in. "stdout": one line per event
// on standard output.
std::unique_ptr<Service> NewService(const profile::Mode& mode, std::string user_id, std::string command,
                                    std::string version, Options options = {});

}  // namespace tessary::telemetry
