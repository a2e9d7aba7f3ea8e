#pragma once
// HTTP Digest authentication as a transport: each request is sent once plainly, and when the
// server answers 401 with a Digest challenge it is sent again with the answer to it. Nothing is
// cached between requests.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "http/client.h"

namespace tessary::vellor {

struct Challenge {
  std::string realm;
  std::string domain;
  std::string nonce;
  std::string opaque;
  std::string stale;
  std::string algorithm = "MD5";
  std::string qop;
};

// Parses a WWW-Authenticate value; ErrBadChallenge for anything but a well-formed Digest one.
Result<Challenge> ParseChallenge(std::string_view header);

// Produces the client nonce; the default draws 8 bytes from the secure random source.
using CnonceSource = std::function<Result<std::string>()>;

// The Authorization value answering `challenge` for `method` and `uri` (path and query).
Result<std::string> AuthorizationFor(const Challenge& challenge, std::string_view username,
                                     std::string_view password, std::string_view method, std::string_view uri,
                                     const CnonceSource& cnonce = {});

class DigestTransport : public http::Transport {
 public:
  DigestTransport(std::string username, std::string password, std::shared_ptr<http::Transport> transport)
      : username_(std::move(username)), password_(std::move(password)), transport_(std::move(transport)) {}
  Result<http::Response> Do(const Context& ctx, http::Request req) override;

 private:
  std::string username_;
  std::string password_;
  std::shared_ptr<http::Transport> transport_;
};

}  // namespace tessary::vellor
