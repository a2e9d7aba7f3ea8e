/*
 * Batches track messages for the tracking API's batch endpoint. Enqueue appends to a mutex-guarded
 * deque. One worker thread, started in the constructor, takes up to batch_size messages at a time,
 * builds their body with BatchBody and posts it with libcurl, retrying transport failures, 429 and
 * 5xx with a doubling backoff. Close sets closing_ and a deadline close_budget from now, wakes the
 * worker and joins it. The worker loop, the backoff wait and the curl progress callback all read
 * that deadline under mu_, so draining stops and an in-flight request aborts once it passes.
 */
#include "telemetry/analytics.h"

#include <curl/curl.h>

#include <algorithm>
#include <ctime>
#include <mutex>
#include <utility>

#include "base/build_info.h"
#include "base/format.h"
#include "http/network_curl.h"

namespace tessary::telemetry {

namespace {

using Clock = std::chrono::steady_clock;

// UTC with milliseconds, the form the tracking API documents for timestamps.
std::string isoUTC(profile::Time t) {
  using namespace std::chrono;
  const auto secs = floor<seconds>(t);
  // floor keeps the millisecond part between 0 and 999.
  const auto ms = duration_cast<milliseconds>(t - secs).count();
  const std::time_t tt = system_clock::to_time_t(time_point_cast<system_clock::duration>(secs));
  std::tm tm{};
  // gmtime_r gives UTC whatever the local zone is, which is what makes the fixed Z suffix correct.
  gmtime_r(&tt, &tm);
  return Sprintf("%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                 tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
}

// Returning the full size tells curl the chunk was handled. Returning less would abort the
// transfer.
size_t discardBody(char*, size_t size, size_t nmemb, void*) { return size * nmemb; }

void initCurlOnce() {
  static std::once_flag once;
  // curl_global_init must not run concurrently with other curl calls, so call_once makes it run a
  // single time for the process, however many clients are built.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

nlohmann::json BatchBody(const std::vector<TrackMessage>& messages, profile::Time sent_at) {
  nlohmann::json batch = nlohmann::json::array();
  for (const auto& m : messages) {
    batch.push_back({{"type", "track"},
                     {"messageId", m.message_id},
                     {"timestamp", isoUTC(m.timestamp)},
                     {"event", m.event},
                     {"userId", m.user_id},
                     {"properties", m.properties}});
  }
  return {{"batch", std::move(batch)},
          {"sentAt", isoUTC(sent_at)},
          {"context",
           {{"library", {{"name", std::string(build::Name)}, {"version", std::string(build::Version)}}}}}};
}

std::unique_ptr<AnalyticsClient> AnalyticsClient::New(AnalyticsConfig config) {
  // Some defaults are fixed up here. A batch_size of 0 would make the worker's wake condition
  // always true and its batches empty. A max_attempts below 1 would make upload never post.
  if (config.write_key.empty()) return nullptr;
  const std::string& e = config.endpoint;
  if (!e.starts_with("http://") && !e.starts_with("https://")) return nullptr;
  if (config.batch_size == 0) config.batch_size = 1;
  if (config.max_attempts < 1) config.max_attempts = 1;
  return std::unique_ptr<AnalyticsClient>(new AnalyticsClient(std::move(config)));
}

AnalyticsClient::AnalyticsClient(AnalyticsConfig config) : config_(std::move(config)) {
  while (!config_.endpoint.empty() && config_.endpoint.back() == '/') config_.endpoint.pop_back();
  initCurlOnce();
  // The thread starts only after config_ is final, because run reads config_ without taking the
  // lock.
  worker_ = std::thread([this] { run(); });
}

AnalyticsClient::~AnalyticsClient() { Close(); }

void AnalyticsClient::Enqueue(TrackMessage message) {
  if (message.event.empty() || message.user_id.empty()) return;
  {
    std::lock_guard lock(mu_);
    // Once Close has begun, new messages are ignored.
    if (closing_) return;
    queue_.push_back(std::move(message));
  }
  cv_.notify_all();
}

void AnalyticsClient::Close() {
  {
    std::lock_guard lock(mu_);
    // A second Close keeps the first deadline.
    if (!closing_) {
      closing_ = true;
      close_deadline_ = Clock::now() + config_.close_budget;
    }
  }
  cv_.notify_all();
  if (worker_.joinable()) worker_.join();
}

Clock::time_point AnalyticsClient::closeDeadline() const {
  std::lock_guard lock(mu_);
  // max() stands for no deadline, so comparing now against it is false until Close is called.
  return closing_ ? close_deadline_ : Clock::time_point::max();
}

void AnalyticsClient::run() {
  std::unique_lock lock(mu_);
  auto next_flush = Clock::now() + config_.flush_interval;
  for (;;) {
    // Wakes on Close, on a full batch, or when the flush timer runs out. A spurious wakeup
    // rechecks the predicate.
    cv_.wait_until(lock, next_flush, [&] { return closing_ || queue_.size() >= config_.batch_size; });
    if (queue_.empty()) {
      if (closing_) return;
      next_flush = Clock::now() + config_.flush_interval;
      continue;
    }
    // Once closing, whatever the budget could not send is dropped.
    if (closing_ && Clock::now() >= close_deadline_) return;
    // Timer and close flushes send partial batches. With batch_size 100 and 250 queued, the
    // batches hold 100, 100 and 50.
    const size_t n = std::min(queue_.size(), config_.batch_size);
    std::vector<TrackMessage> batch(std::make_move_iterator(queue_.begin()),
                                    std::make_move_iterator(queue_.begin() + static_cast<long>(n)));
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<long>(n));
    // The lock is released for the network call, so Enqueue and Close never wait on an upload.
    lock.unlock();
    upload(batch);
    lock.lock();
    // The timer restarts only when no full batch remains. Otherwise the predicate is already true
    // and the next batch goes at once.
    if (queue_.size() < config_.batch_size) next_flush = Clock::now() + config_.flush_interval;
  }
}

void AnalyticsClient::upload(const std::vector<TrackMessage>& batch) {
  // The body and its sentAt are built once, so every retry resends identical bytes.
  const std::string body = BatchBody(batch, std::chrono::system_clock::now()).dump();
  // Waits 100, 200 and 400 ms between attempts, with no wait after the last one.
  auto backoff = std::chrono::milliseconds(100);
  for (int attempt = 1; attempt <= config_.max_attempts; ++attempt) {
    if (post(body)) return;
    if (attempt == config_.max_attempts) return;
    // Wait before retrying, but wake at once when Close starts so the budget is not spent here.
    std::unique_lock lock(mu_);
    const auto wake = Clock::now() + backoff;
    // While closing, the backoff wait never extends past the close deadline.
    const auto limit = closing_ ? std::min(wake, close_deadline_) : wake;
    cv_.wait_until(lock, limit, [&] { return closing_ && Clock::now() >= close_deadline_; });
    // Past the deadline the batch is dropped.
    if (closing_ && Clock::now() >= close_deadline_) return;
    backoff *= 2;
  }
}

// True when the batch was accepted or rejected for good (a 4xx other than 429); false when a
// retry may help.
bool AnalyticsClient::post(const std::string& body) {
  CURL* curl = curl_easy_init();
  // With no handle the batch counts as finished, so upload does not retry.
  if (curl == nullptr) return true;

  struct Abort {
    const AnalyticsClient* self;
  } abort{this};
  // The unary + turns the captureless lambda into the plain function pointer the C callback needs.
  // A nonzero return aborts the transfer, and post then reports it as retryable.
  auto progress = +[](void* p, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
    const auto* a = static_cast<Abort*>(p);
    // The deadline is read under mu_ on every callback, so a Close that starts after the request
    // began still cuts the request short.
    return Clock::now() >= a->self->closeDeadline() ? 1 : 0;
  };

  const std::string url = config_.endpoint + "/v1/batch";
  const std::string agent = std::string(build::Name) + "/" + std::string(build::Version);
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // CURLOPT_POSTFIELDS does not copy, so body must outlive curl_easy_perform. The caller's string
  // does.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
  // The write key is the user name of basic authentication, with an empty password.
  curl_easy_setopt(curl, CURLOPT_USERNAME, config_.write_key.c_str());
  curl_easy_setopt(curl, CURLOPT_PASSWORD, "");
  curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discardBody);
  // NOSIGNAL keeps curl from using signals for timeouts, which a multi-threaded process needs.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are not followed, so a 3xx reply ends up counted as final below.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  // The same proxy, no-proxy list and trusted authorities as every other request.
  http::ApplyNetworkSettings(curl, url);
  // The transfer-info callback is only called once progress reporting is turned on.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &abort);

  // No request may outlive the close budget.
  auto timeout = config_.request_timeout;
  const auto deadline = closeDeadline();
  if (deadline != Clock::time_point::max()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Caps the timeout at the budget left, with a floor of 1 ms, because 0 would mean no timeout
    // in curl. A 10000 ms timeout with 300 ms left becomes 300 ms, and a deadline already passed
    // becomes 1 ms.
    timeout = std::max(std::chrono::milliseconds(1), std::min(timeout, left));
  }
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout.count()));

  const auto started = Clock::now();
  const CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  // A failed transfer has no status, so the trace uses the curl outcome word instead.
  if (rc == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_off_t received = 0;
  curl_easy_getinfo(curl, CURLINFO_SIZE_DOWNLOAD_T, &received);
  http::Trace({.method = "POST",
               .url = url,
               .outcome = status != 0 ? std::to_string(status) : http::OutcomeWord(rc),
               .duration = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started),
               .bytes = static_cast<std::uint64_t>(received)});
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);

  if (rc != CURLE_OK) return false;
  // Only transport errors, 429 and 5xx are retried. Every other status, 3xx and 4xx included, is
  // final.
  if (status == 429 || status >= 500) return false;
  return true;
}

}  // namespace tessary::telemetry
