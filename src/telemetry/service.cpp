/*
 * Builds the telemetry Service that the profile's mode selects and implements its three forms: one
 * that drops every event, one that prints a line per event to a stream, and one that turns each
 * event into a track message for an AnalyticsClient. NewService makes the run's execution ID once,
 * so every event from one service shares it. The analytics form puts cmd, xid and v into the
 * properties before the event's own fields. ValueText and dataText give the printed form of
 * values, and valueJSON the JSON form.
 */
#include "telemetry/service.h"

#include <chrono>
#include <iostream>
#include <mutex>
#include <utility>

#include "base/format.h"
#include "telemetry/analytics.h"
#include "xjson/object_id.h"

namespace tessary::telemetry {

namespace {

std::string newObjectID() { return xjson::ObjectId::Generate().Hex(); }

nlohmann::json valueJSON(const EventValue& v) {
  return std::visit(
      [](const auto& x) -> nlohmann::json {
        using T = std::decay_t<decltype(x)>;
        // An Error becomes its message string. Strings, numbers and bools map straight to JSON
        // values.
        if constexpr (std::is_same_v<T, Error>) {
          return x.Message();
        } else {
          return x;
        }
      },
      v);
}

// The list of records in their default text form: [{key value} {key value}].
std::string dataText(const std::vector<EventData>& data) {
  std::string out = "[";
  for (size_t i = 0; i < data.size(); ++i) {
    if (i > 0) out += ' ';
    // Values are not quoted: fields err_msg "boom" and ok true print as "[{err_msg boom} {ok
    // true}]".
    out += '{' + data[i].Key + ' ' + ValueText(data[i].Value) + '}';
  }
  return out + "]";
}

// Keeps the base ExecutionID, which returns an empty string.
class noopService final : public Service {
 public:
  void Close() override {}
  void TrackEvent(std::string_view, std::vector<EventData>) override {}
};

struct runInfo {
  std::string execution_id;
  std::string user_id;
  std::string command;
  std::string version;
};

class stdoutService final : public Service {
 public:
  stdoutService(runInfo info, std::ostream& out) : info_(std::move(info)), out_(out) {}
  void Close() override {}
  void TrackEvent(std::string_view event_type, std::vector<EventData> data) override {
    // The lock keeps lines from concurrent calls from interleaving on the shared stream.
    std::lock_guard lock(mu_);
    out_ << info_.command << ": " << event_type << ' ' << dataText(data) << '\n';
    // Each line is flushed before the call returns.
    out_.flush();
  }
  std::string ExecutionID() const override { return info_.execution_id; }

 private:
  runInfo info_;
  std::ostream& out_;
  std::mutex mu_;
};

class analyticsService final : public Service {
 public:
  analyticsService(runInfo info, std::unique_ptr<AnalyticsClient> client)
      : info_(std::move(info)), client_(std::move(client)) {}
  // Destruction drains the queue within the client's close budget. A repeated Close is tolerated
  // by AnalyticsClient::Close.
  ~analyticsService() override { Close(); }
  void Close() override { client_->Close(); }
  void TrackEvent(std::string_view event_type, std::vector<EventData> data) override {
    TrackMessage m;
    m.message_id = newObjectID();
    m.timestamp = std::chrono::system_clock::now();
    m.event = std::string(event_type);
    m.user_id = info_.user_id;
    // The event's own fields are written after these three, so a field keyed cmd, xid or v
    // replaces them, and a duplicated key keeps its last value.
    m.properties["cmd"] = info_.command;
    m.properties["xid"] = info_.execution_id;
    m.properties["v"] = info_.version;
    for (const auto& d : data) m.properties[d.Key] = valueJSON(d.Value);
    // Enqueue drops the message when user_id is empty.
    client_->Enqueue(std::move(m));
  }
  std::string ExecutionID() const override { return info_.execution_id; }

 private:
  runInfo info_;
  std::unique_ptr<AnalyticsClient> client_;
};

}  // namespace

std::string ValueText(const EventValue& v) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return x;
        } else if constexpr (std::is_same_v<T, Error>) {
          return x.Message();
        } else if constexpr (std::is_same_v<T, bool>) {
          // Bools print as true and false.
          return x ? "true" : "false";
        } else {
          return Sprintf("%v", x);
        }
      },
      v);
}

std::vector<EventData> ErrorFields(const Error& err) {
  // Both fields end up as the message text in JSON; err differs only in keeping the Error value
  // itself.
  return {EventData{"err", err}, EventData{"err_msg", err.Message()}};
}

EventData ConfigVersionField(int config_version) {
  // The version goes in as text, not as an int64 value.
  return EventData{"app_config_version", Sprintf("%d", config_version)};
}

std::unique_ptr<Service> NewService(const profile::Mode& mode, std::string user_id, std::string command,
                                    std::string version, Options options) {
  const std::string& m = mode.String();
  // The ID is made, and the strings moved, only on a path that builds a service using them, and
  // each path calls this at most once.
  auto info = [&] {
    return runInfo{newObjectID(), std::move(user_id), std::move(command), std::move(version)};
  };
  if (m == profile::Mode::kStdout) {
    // Only a reference to the stream is kept, so options.out must outlive the service.
    return std::make_unique<stdoutService>(info(), options.out != nullptr ? *options.out : std::cout);
  }
  if (m == profile::Mode::kEmpty || m == profile::Mode::kOn) {
    AnalyticsConfig config;
    config.write_key = std::move(options.write_key);
    config.endpoint = std::move(options.endpoint);
    // New gives null for an empty write key or a non-http(s) endpoint, and the code falls through
    // to the no-op service.
    if (auto client = AnalyticsClient::New(std::move(config))) {
      return std::make_unique<analyticsService>(info(), std::move(client));
    }
  }
  // "off", a value only a hand-edited profile could hold, or an analytics client that cannot be
  // made: nothing is tracked.
  return std::make_unique<noopService>();
}

}  // namespace tessary::telemetry
