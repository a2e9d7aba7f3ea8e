#pragma once
// The HTTP listener under the emulator's routes.
#include <cstddef>
#include <functional>
#include <memory>

namespace httplib {
class Server;
struct Request;
}  // namespace httplib

namespace emulator {

// An httplib server that refuses bodies over `max_body` bytes and also reads the body of a GET
// request that announces one with Content-Length: the admin API has GET requests with a JSON
// body (the deployment of a draft), and httplib by itself leaves such a body unread on the
// connection. A GET body over the limit marks the request with the header
// kBodyTooLargeHeader and closes the connection after the answer.
//
// `policy` sees each request's line and headers before its body is read, so that a body without
// valid credentials is never read at all (the request is marked with kUnauthorizedHeader and the
// connection closed after the answer), and an endpoint can have a lower size limit than the rest.
struct BodyCheck {
  bool authorized = true;
  std::size_t max_body = 0;
};
using BodyPolicy = std::function<BodyCheck(const httplib::Request&)>;
std::unique_ptr<httplib::Server> NewListener(std::size_t max_body, BodyPolicy policy);

constexpr const char* kUnauthorizedHeader = "X-Emulator-Unauthorized";

constexpr const char* kBodyTooLargeHeader = "X-Emulator-Body-Too-Large";
// httplib would take a multipart/form-data body apart into as many parts as it holds, without a
// limit; the listener hands it over as a plain body instead, with its type in this header.
constexpr const char* kFormTypeHeader = "X-Emulator-Form-Type";

}  // namespace emulator
