#pragma once
// A transport that answers every request with the same status and body, so that a fuzz target's
// input reaches a client's decoding as if a server had sent it.
#include <cstdint>
#include <string>
#include <utility>

#include "http/client.h"

namespace tessary::fuzz {

class CannedTransport : public http::Transport {
 public:
  // `challenge`, when not empty, is the WWW-Authenticate value of a 401 to a request without
  // credentials.
  CannedTransport(int status, std::string body, std::string challenge = "")
      : status_(status), body_(std::move(body)), challenge_(std::move(challenge)) {}
  Result<http::Response> Do(const Context&, http::Request req) override {
    http::Response res;
    res.status = status_;
    res.status_line = http::StatusLine(status_);
    res.url = req.url;
    if (status_ == 401 && !challenge_.empty() && !req.headers.Has("Authorization")) {
      res.headers.Set("WWW-Authenticate", challenge_);
    }
    res.content_length = static_cast<std::int64_t>(body_.size());
    res.body = http::BytesReader(body_);
    return res;
  }

 private:
  int status_;
  std::string body_;
  std::string challenge_;
};

}  // namespace tessary::fuzz
