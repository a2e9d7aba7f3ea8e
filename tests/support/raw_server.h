#pragma once
// A loopback TCP server for what an HTTP library will not script: answers that never come, never
// end, stop halfway or trickle in byte by byte. Each connection is handed, on the server's own
// thread and one at a time, to `serve`, which reads and writes the socket as it likes.
//
//   RawServer silent;                      // accepts nothing: the client connects and waits
//   RawServer endless([](int fd) { RawServer::ReadHead(fd); RawServer::Send(fd, "HTTP/1.1 200 OK\r\n...");
//   });
#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace tessary::testing {

// A socket listening on 127.0.0.1 at a port the kernel picks, which is stored in `port`.
int ListenOnLoopback(int backlog, int& port);

// The client side of one raw exchange, for what an HTTP client library would not send: several
// requests on one connection, or a head announcing a body that is never sent whole.
struct LoopbackExchange {
  std::string request;      // written first, as it is
  std::size_t filler = 0;   // then this many bytes of 'x', until the server stops reading
  int quietSeconds = 1;     // how long a write or a read waits before the exchange ends
  bool untilClosed = true;  // read until the server closes or goes quiet; else its first bytes
};

// Connects to 127.0.0.1:`port`, sends, and returns what was answered ("" when nothing was).
std::string Exchange(int port, const LoopbackExchange& exchange);

class RawServer {
 public:
  // Without `serve` nothing is accepted; the kernel still completes the handshake, so a client
  // connects and then waits for an answer that never comes.
  explicit RawServer(std::function<void(int fd)> serve = nullptr);
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  int Port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string URL() const;
  // Connections accepted so far.
  int Accepted() const { return accepted_; }

  // Reads up to the end of the request head and returns it ("" when the peer went away).
  static std::string ReadHead(int fd);
  // Writes all of `text`; false once the peer has gone.
  static bool Send(int fd, std::string_view text);

 private:
  void loop();
  std::function<void(int)> serve_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

}  // namespace tessary::testing
