/*
 * Loopback TCP helpers for tests. ListenOnLoopback opens a listening socket on a port the kernel
 * picks, and Exchange plays one scripted client connection. RawServer accepts connections on its
 * own thread, hands each to serve, and closes it afterwards. The destructor sets stop_ and shuts
 * down the listening socket, so accept4 fails and loop returns before the thread is joined.
 */
#include "support/raw_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace tessary::testing {

int ListenOnLoopback(int backlog, int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  (void)::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  (void)::listen(fd, backlog);
  socklen_t len = sizeof addr;
  (void)::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  // addr was zero-initialised, so bind asked for port 0, meaning any free port; getsockname reads
  // back the one the kernel chose.
  port = ntohs(addr.sin_port);
  return fd;
}

std::string Exchange(int port, const LoopbackExchange& exchange) {
  int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string out;
  if (::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    // Both timeouts use quietSeconds, so a server that stops reading or stops answering ends the
    // exchange after that long instead of hanging the test.
    timeval tv{exchange.quietSeconds, 0};
    ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    // A server that answers before the whole body is sent stops reading it; the answer is read
    // all the same.
    if (RawServer::Send(sock, exchange.request)) {
      // Filler is written from one chunk of at most 1 MiB, sent repeatedly. For 2.5 MiB of filler
      // the loop asks for 1 MiB, 1 MiB and then 0.5 MiB, with more rounds if send writes only
      // part.
      const std::string chunk(std::min<std::size_t>(exchange.filler, 1 << 20), 'x');
      for (std::size_t sent = 0; sent < exchange.filler;) {
        ssize_t n = ::send(sock, chunk.data(), std::min(chunk.size(), exchange.filler - sent), MSG_NOSIGNAL);
        // A failed or zero-length send means the server stopped reading; the rest of the filler is
        // dropped and the reply is still read below.
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
    }
    char buf[65536];
    ssize_t n;
    while ((n = ::recv(sock, buf, sizeof buf, 0)) > 0) {
      out.append(buf, static_cast<std::size_t>(n));
      // With untilClosed false, only the bytes of the first successful recv are kept.
      if (!exchange.untilClosed) break;
    }
  }
  ::close(sock);
  return out;
}

RawServer::RawServer(std::function<void(int)> serve) : serve_(std::move(serve)) {
  fd_ = ListenOnLoopback(16, port_);
  // Without a callback no thread starts, so connections wait in the backlog of 16 and are never
  // accepted.
  if (serve_) thread_ = std::thread([this] { loop(); });
}

RawServer::~RawServer() {
  stop_ = true;
  ::shutdown(fd_, SHUT_RDWR);
  ::close(fd_);
  if (thread_.joinable()) thread_.join();
}

std::string RawServer::URL() const { return "http://127.0.0.1:" + std::to_string(port_); }

void RawServer::loop() {
  while (!stop_) {
    int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    ++accepted_;
    serve_(c);
    ::close(c);
  }
}

std::string RawServer::ReadHead(int fd) {
  std::string head;
  char buf[4096];
  // The whole buffer is searched each round, so a terminator split across two recv calls is still
  // found; body bytes past it stay in the result.
  while (head.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return "";
    head.append(buf, static_cast<std::size_t>(n));
  }
  return head;
}

bool RawServer::Send(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace tessary::testing
