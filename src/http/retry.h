#pragma once
// Retries of what is safe to retry. A request whose repetition cannot do anything twice (GET,
// HEAD, PUT and DELETE, with no body or a body that can be read again) is tried again when the
// connection was refused or dropped before any answer came, when no answer arrived in time, or
// when the server answered 429, 502, 503 or 504. POST and PATCH go out once, whatever happens:
// the server may have acted on a request whose answer was lost.
#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "http/client.h"

namespace tessary::http {

struct RetryPolicy {
  // Tries in all, the first included.
  int max_tries = 3;
  // The wait before the second try; it doubles for each try after that, with jitter.
  std::chrono::milliseconds base_delay{500};
  // The most a server's Retry-After is honoured for; a longer one is cut to this.
  std::chrono::milliseconds max_retry_after{60000};
};

// Wraps `inner` so that each request is retried by `policy`. Every try goes through `inner`, so
// the request trace shows each one; the wait between tries ends at once when the context does.
std::shared_ptr<Transport> WithRetries(std::shared_ptr<Transport> inner, RetryPolicy policy = {});

// True when a request with this method and body may be sent again.
bool IsRepeatable(const Request& req);

// The wait a Retry-After value asks for (a number of seconds or an HTTP date, relative to `now`),
// or nullopt when it cannot be read.
std::optional<std::chrono::milliseconds> ParseRetryAfter(std::string_view value,
                                                         std::chrono::system_clock::time_point now);

}  // namespace tessary::http
