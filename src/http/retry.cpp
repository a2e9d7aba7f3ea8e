#include "http/retry.h"

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <optional>
#include <random>
#include <string>

#include "base/format.h"
#include "base/strings.h"
#include "http/network.h"

namespace tessary::http {
namespace {

bool retryableStatus(int status) { return status == 429 || status == 502 || status == 503 || status == 504; }

// A failure after which the server cannot have answered: the connection was refused, dropped
// before an answer, or no answer came in time. A request that fails after its answer began is
// returned as a Response and never lands here.
bool retryableFailure(const Error& err) {
  return IsTransportKind(err, TransportError::Kind::kConnect) ||
         IsTransportKind(err, TransportError::Kind::kReset) ||
         IsTransportKind(err, TransportError::Kind::kTimeout);
}

std::string failureWord(const Result<Response>& r) {
  if (r) return std::to_string(r->status);
  if (IsTransportKind(r.error(), TransportError::Kind::kConnect)) return "refused connection";
  if (IsTransportKind(r.error(), TransportError::Kind::kReset)) return "dropped connection";
  return "timeout";
}

// Equal jitter: half the doubled delay, plus a random part of the other half, so that many
// clients that failed together do not come back together.
std::chrono::milliseconds backoff(const RetryPolicy& policy, int retry) {
  auto full = policy.base_delay * (std::int64_t{1} << std::min(retry - 1, 20));
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  auto half = full.count() / 2;
  std::uniform_int_distribution<std::int64_t> dist(0, std::max<std::int64_t>(half, 0));
  return std::chrono::milliseconds(half + dist(rng));
}

class RetryTransport final : public Transport {
 public:
  RetryTransport(std::shared_ptr<Transport> inner, RetryPolicy policy)
      : inner_(std::move(inner)), policy_(policy) {}

  Result<Response> Do(const Context& ctx, Request req) override {
    if (!IsRepeatable(req) || policy_.max_tries <= 1) return inner_->Do(ctx, std::move(req));
    for (int attempt = 1;; ++attempt) {
      std::chrono::milliseconds wait{0};
      std::optional<Error> failure;
      {
        Request sent = req;
        if (attempt > 1 && req.get_body) {
          auto fresh = req.get_body();
          if (!fresh) return Fail(fresh.error());
          sent.body = std::move(*fresh);
        }
        auto r = inner_->Do(ctx, std::move(sent));
        bool again = r ? retryableStatus(r->status) : retryableFailure(r.error());
        if (!again || attempt >= policy_.max_tries || ctx.Done()) return r;
        if (!r) failure = r.error();
        wait = backoff(policy_, attempt);
        if (r) {
          if (auto asked = ParseRetryAfter(r->headers.Get("Retry-After"), std::chrono::system_clock::now())) {
            wait = std::min(*asked, policy_.max_retry_after);
          }
        }
        TraceNote(Sprintf("retrying %s %s after %s in %dms (try %d of %d)", req.method,
                          RedactSecrets(req.url), failureWord(r), static_cast<long long>(wait.count()),
                          attempt + 1, policy_.max_tries));
        // The answer being retried goes here, before the wait, so that its connection is not held.
      }
      if (!ctx.SleepFor(wait)) {
        Error cause = ctx.Err().value_or(Error("context canceled"));
        // The request's time ran out before the next try: what failed is the last try (a
        // timeout, most often), not the wait. A cancelled command still reads as cancelled.
        if (failure && cause.Is<DeadlineExceeded>()) return Fail(*failure);
        return Fail(
            Error::Wrap(Sprintf("%s %q: %s", MethodWord(req.method), RedactURL(req.url), cause.Message()),
                        cause, TransportError{TransportError::Kind::kCanceled}));
      }
    }
  }

 private:
  std::shared_ptr<Transport> inner_;
  RetryPolicy policy_;
};

}  // namespace

bool IsRepeatable(const Request& req) {
  const std::string& m = req.method;
  bool idempotent = m == "GET" || m == "HEAD" || m == "PUT" || m == "DELETE";
  return idempotent && (!req.body || req.get_body);
}

std::optional<std::chrono::milliseconds> ParseRetryAfter(std::string_view value,
                                                         std::chrono::system_clock::time_point now) {
  std::string v = TrimBlanks(value);
  if (v.empty()) return std::nullopt;
  if (std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // Anything past a day is as good as "too long"; cap before multiplying so nothing overflows.
    if (v.size() > 6) return std::chrono::milliseconds(std::int64_t{86400} * 1000);
    return std::chrono::milliseconds(std::stoll(v) * 1000);
  }
  // An HTTP date: "Sun, 06 Nov 1994 08:49:37 GMT".
  std::tm tm{};
  const char* end = strptime(v.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  if (end == nullptr || *end != '\0') return std::nullopt;
  std::time_t at = timegm(&tm);
  if (at == static_cast<std::time_t>(-1)) return std::nullopt;
  auto diff = std::chrono::system_clock::from_time_t(at) - now;
  return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(diff));
}

std::shared_ptr<Transport> WithRetries(std::shared_ptr<Transport> inner, RetryPolicy policy) {
  return std::make_shared<RetryTransport>(std::move(inner), policy);
}

}  // namespace tessary::http
