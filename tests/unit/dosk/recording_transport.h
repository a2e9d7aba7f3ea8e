#pragma once
// A transport that passes requests on to the real one and keeps what was sent: method, URL,
// headers and the whole body. The scripted server cannot show every body (it parses form-data
// bodies into files and does not read the body of a GET), so the tests that check such bodies
// look at what the client handed to the transport.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "http/client.h"

namespace tessary::dosk::testing {

struct SentRequest {
  std::string method;
  std::string url;
  http::Headers headers;
  bool has_body = false;
  std::string body;
};

class RecordingTransport : public http::Transport {
 public:
  RecordingTransport() : inner_(http::NewTransport()) {}

  Result<http::Response> Do(const Context& ctx, http::Request req) override {
    SentRequest sent{req.method, req.url, req.headers, req.body != nullptr, {}};
    if (req.body) {
      // Read the caller's body through, then send the same bytes.
      auto bytes = http::ReadAll(*req.body);
      if (!bytes) return Fail(bytes.error());
      sent.body = *bytes;
      req.SetBody(std::move(*bytes));
    }
    {
      std::lock_guard lock(mu_);
      sent_.push_back(sent);
    }
    return inner_->Do(ctx, std::move(req));
  }

  std::vector<SentRequest> Sent() const {
    std::lock_guard lock(mu_);
    return sent_;
  }

 private:
  std::shared_ptr<http::Transport> inner_;
  mutable std::mutex mu_;
  std::vector<SentRequest> sent_;
};

}  // namespace tessary::dosk::testing
