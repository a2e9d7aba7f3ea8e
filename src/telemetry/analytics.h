#pragma once
// A small client of the Segment tracking API: "track" messages are queued and uploaded in batches
// by one background thread. Upload failures are dropped silently; telemetry must never get in
// the way of a command.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "profile/profile.h"

namespace tessary::telemetry {

struct AnalyticsConfig {
  std::string write_key;
  std::string endpoint;  // base address; batches go to <endpoint>/v1/batch
  std::size_t batch_size = 100;
  std::chrono::milliseconds flush_interval{5000};
  // How long Close may take in total, in-flight upload included, when the service is slow or
  // unreachable.
  std::chrono::milliseconds close_budget{2000};
  std::chrono::milliseconds request_timeout{10000};
  int max_attempts = 3;
};

struct TrackMessage {
  std::string message_id;
  profile::Time timestamp;
  std::string event;
  std::string user_id;
  nlohmann::json properties = nlohmann::json::object();
};

class AnalyticsClient {
 public:
  // Null when the configuration cannot work: no write key, or an endpoint that is not an
  // http(s) address.
  static std::unique_ptr<AnalyticsClient> New(AnalyticsConfig config);
  ~AnalyticsClient();
  AnalyticsClient(const AnalyticsClient&) = delete;
  AnalyticsClient& operator=(const AnalyticsClient&) = delete;

  // Queues a message; a message the tracking API would reject (no event name, no user) is
  // dropped here.
  void Enqueue(TrackMessage message);
  // Uploads what is queued within the close budget and stops the background thread.
  void Close();

 private:
  explicit AnalyticsClient(AnalyticsConfig config);
  void run();
  // Sends one batch, retrying transient failures while time allows; failures are dropped.
  void upload(const std::vector<TrackMessage>& batch);
  bool post(const std::string& body);
  std::chrono::steady_clock::time_point closeDeadline() const;

  AnalyticsConfig config_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<TrackMessage> queue_;
  bool closing_ = false;
  std::chrono::steady_clock::time_point close_deadline_{};
  std::thread worker_;
};

// The JSON body of one batch upload, as the tracking API takes it.
nlohmann::json BatchBody(const std::vector<TrackMessage>& messages, profile::Time sent_at);

}  // namespace tessary::telemetry
