#pragma once
// The HTTP listener under the emulator's routes.
#include <cstddef>
#include <memory>

namespace httplib {
class Server;
}  // namespace httplib

namespace emulator {

// An httplib server that refuses bodies over `max_body` bytes and also reads the body of a GET
// request that announces one with Content-Length: the admin API has GET requests with a JSON
// body (the deployment of a draft), and httplib by itself leaves such a body unread on the
// connection. A GET body over the limit marks the request with the header
// kBodyTooLargeHeader and closes the connection after the answer.
std::unique_ptr<httplib::Server> NewListener(std::size_t max_body);

constexpr const char* kBodyTooLargeHeader = "X-Emulator-Body-Too-Large";

}  // namespace emulator
