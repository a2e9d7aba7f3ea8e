#include "listener.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace emulator {

namespace {

// A connected socket with a read buffer, so that httplib's byte-by-byte header reading does not
// make one system call per byte.
class SocketStream final : public httplib::Stream {
 public:
  SocketStream(int sock, int read_ms, int write_ms) : sock_(sock), read_ms_(read_ms), write_ms_(write_ms) {}

  bool is_readable() const override {
    return pending_off_ < pending_.size() || off_ < len_ || wait(POLLIN, read_ms_);
  }
  bool is_writable() const override { return wait(POLLOUT, write_ms_); }

  ssize_t read(char* ptr, size_t size) override {
    if (pending_off_ < pending_.size()) {
      std::size_t n = std::min(size, pending_.size() - pending_off_);
      std::memcpy(ptr, pending_.data() + pending_off_, n);
      pending_off_ += n;
      if (pending_off_ == pending_.size()) {
        pending_.clear();
        pending_off_ = 0;
      }
      return static_cast<ssize_t>(n);
    }
    if (off_ < len_) {
      std::size_t n = std::min(size, len_ - off_);
      std::memcpy(ptr, buf_ + off_, n);
      off_ += n;
      return static_cast<ssize_t>(n);
    }
    if (!wait(POLLIN, read_ms_)) return -1;
    if (size >= sizeof buf_) return receive(ptr, size);
    ssize_t n = receive(buf_, sizeof buf_);
    if (n <= 0) return n;
    len_ = static_cast<std::size_t>(n);
    off_ = std::min(size, len_);
    std::memcpy(ptr, buf_, off_);
    return static_cast<ssize_t>(off_);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    ssize_t n;
    do {
      n = ::send(sock_, ptr, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
  }

  // Bytes that the next reads return before anything from the socket: a chunked body that has
  // already been taken apart, handed back whole.
  void unread(std::string bytes) {
    pending_ = std::move(bytes);
    pending_off_ = 0;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { address(true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address(false, ip, port); }
  ::socket_t socket() const override { return sock_; }

  // Waits up to `seconds` for the next request of a kept-alive connection, giving up early when
  // `running` turns false so that stopping the server does not wait for idle clients.
  template <class Running>
  bool waitForRequest(int seconds, Running running) const {
    if (pending_off_ < pending_.size() || off_ < len_) return true;
    for (int waited = 0; waited < seconds * 1000 && running(); waited += 100) {
      if (wait(POLLIN, 100)) return true;
    }
    return false;
  }

 private:
  bool wait(short events, int ms) const {
    pollfd p{sock_, events, 0};
    int rc;
    do {
      rc = ::poll(&p, 1, ms);
    } while (rc < 0 && errno == EINTR);
    return rc > 0;
  }
  ssize_t receive(char* ptr, std::size_t size) {
    ssize_t n;
    do {
      n = ::recv(sock_, ptr, size, 0);
    } while (n < 0 && errno == EINTR);
    return n;
  }
  void address(bool peer, std::string& ip, int& port) const {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    int rc = peer ? getpeername(sock_, reinterpret_cast<sockaddr*>(&addr), &len)
                  : getsockname(sock_, reinterpret_cast<sockaddr*>(&addr), &len);
    if (rc != 0) return;
    char host[NI_MAXHOST], serv[NI_MAXSERV];
    if (getnameinfo(reinterpret_cast<sockaddr*>(&addr), len, host, sizeof host, serv, sizeof serv,
                    NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
      ip = host;
      port = std::atoi(serv);
    }
  }

  int sock_;
  int read_ms_, write_ms_;
  char buf_[4096];
  std::size_t off_ = 0, len_ = 0;
  std::string pending_;
  std::size_t pending_off_ = 0;
};

class Listener final : public httplib::Server {
 public:
  Listener(std::size_t max_body, BodyPolicy policy) : max_body_(max_body), policy_(std::move(policy)) {
    set_payload_max_length(max_body);
  }

 private:
  // httplib's own connection loop, with the GET body read in between the headers and routing.
  bool process_and_close_socket(::socket_t sock) override {
    SocketStream strm(sock, static_cast<int>(read_timeout_sec_ * 1000 + read_timeout_usec_ / 1000),
                      static_cast<int>(write_timeout_sec_ * 1000 + write_timeout_usec_ / 1000));
    // httplib writes an answer's head and body apart; without this the body would wait for the
    // client's delayed acknowledgement of the head (about 40 ms) on a kept-alive connection.
    int one = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    bool ret = false;
    for (std::size_t count = keep_alive_max_count_; count > 0; --count) {
      if (!strm.waitForRequest(static_cast<int>(keep_alive_timeout_sec_), [this] { return is_running(); }))
        break;
      bool closed = false, unread = false;
      ret = process_request(strm, count == 1, closed, [&](httplib::Request& req) {
        unread = !admit(req) || !dechunk(strm, req) || !readGetBody(strm, req);
      });
      if (!ret || closed || unread) break;
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ret;
  }

  static bool hasBody(const httplib::Request& req) {
    if (req.get_header_value("Transfer-Encoding").find("chunked") != std::string::npos) return true;
    std::string length = req.get_header_value("Content-Length");
    return !length.empty() && length.find_first_not_of('0') != std::string::npos;
  }

  // A body that is not to be read is left on the socket: the request goes on as one without a
  // body, and the connection is closed after the answer. False in that case.
  static bool dropBody(httplib::Request& req, const char* marker) {
    req.set_header(marker, "1");
    for (const char* name : {"Transfer-Encoding", "Content-Length", "Expect", "Connection"}) {
      auto [from, to] = req.headers.equal_range(name);
      req.headers.erase(from, to);
    }
    req.set_header("Content-Length", "0");
    req.set_header("Connection", "close");
    return false;
  }

  // Applies the policy before anything of the body is read, and hands a form over unparsed.
  bool admit(httplib::Request& req) {
    limit_ = max_body_;
    std::string type = req.get_header_value("Content-Type");
    std::string lower = type.substr(0, 19);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (lower == "multipart/form-data") {
      auto [from, to] = req.headers.equal_range("Content-Type");
      req.headers.erase(from, to);
      req.set_header(kFormTypeHeader, type);
      req.set_header("Content-Type", "application/octet-stream");
    }
    if (!policy_ || !hasBody(req)) return true;
    BodyCheck check = policy_(req);
    if (!check.authorized) return dropBody(req, kUnauthorizedHeader);
    if (check.max_body > 0) limit_ = std::min(limit_, check.max_body);
    std::string length = req.get_header_value("Content-Length");
    if (!length.empty()) {
      std::size_t n = 0;
      try {
        n = std::stoull(length);
      } catch (const std::exception&) {
        n = SIZE_MAX;
      }
      if (n > limit_) return dropBody(req, kBodyTooLargeHeader);
    }
    return true;
  }

  // httplib reads a chunked body without any limit. So the body is taken apart here, up to the
  // limit, and handed back to httplib as a plain body of known length. False when the body is
  // too large or broken, so the connection cannot carry another request.
  bool dechunk(SocketStream& strm, httplib::Request& req) const {
    if (req.get_header_value("Transfer-Encoding").find("chunked") == std::string::npos) return true;
    auto refuse = [&](bool too_large) {
      if (too_large) req.set_header(kBodyTooLargeHeader, "1");
      req.set_header("Connection", "close");
      return false;
    };
    auto line = [&](std::string& out) {
      out.clear();
      char c;
      while (strm.read(&c, 1) == 1) {
        if (c == '\n') {
          if (!out.empty() && out.back() == '\r') out.pop_back();
          return true;
        }
        if (out.size() >= 1024) return false;
        out += c;
      }
      return false;
    };
    // The client waits for this before sending the body, and httplib would only send it later.
    if (req.get_header_value("Expect") == "100-continue") {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      strm.write(kContinue.data(), kContinue.size());
      auto [from, to] = req.headers.equal_range("Expect");
      req.headers.erase(from, to);
    }
    std::string body, text;
    for (;;) {
      if (!line(text)) return refuse(false);
      std::size_t size = 0;
      std::size_t i = 0;
      for (; i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i])); ++i) {
        if (size > (limit_ >> 4)) return refuse(true);
        char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
        size = size * 16 + static_cast<std::size_t>(c <= '9' ? c - '0' : c - 'a' + 10);
      }
      if (i == 0) return refuse(false);
      if (size == 0) break;
      if (body.size() + size > limit_) return refuse(true);
      std::size_t start = body.size();
      body.resize(start + size);
      for (std::size_t got = 0; got < size;) {
        ssize_t n = strm.read(body.data() + start + got, size - got);
        if (n <= 0) return refuse(false);
        got += static_cast<std::size_t>(n);
      }
      if (!line(text) || !text.empty()) return refuse(false);
    }
    // Trailer fields, up to the empty line that ends the message.
    do {
      if (!line(text)) return refuse(false);
    } while (!text.empty());
    auto [from, to] = req.headers.equal_range("Transfer-Encoding");
    req.headers.erase(from, to);
    req.set_header("Content-Length", std::to_string(body.size()));
    strm.unread(std::move(body));
    return true;
  }

  // False when the body could not be read whole, so the connection cannot carry another request.
  bool readGetBody(httplib::Stream& strm, httplib::Request& req) const {
    if (req.method != "GET" || !req.has_header("Content-Length")) return true;
    std::size_t length = 0;
    try {
      length = std::stoull(req.get_header_value("Content-Length"));
    } catch (const std::exception&) {
      req.set_header("Connection", "close");
      return false;
    }
    if (length > limit_) {
      req.set_header(kBodyTooLargeHeader, "1");
      req.set_header("Connection", "close");
      return false;
    }
    req.body.resize(length);
    std::size_t got = 0;
    while (got < length) {
      ssize_t n = strm.read(req.body.data() + got, length - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got < length) {
      req.body.resize(got);
      req.set_header("Connection", "close");
      return false;
    }
    return true;
  }

  std::size_t max_body_;
  BodyPolicy policy_;
  // The body limit of the request being read; a listener serves one connection per thread, but
  // many connections at once.
  static thread_local std::size_t limit_;
};

thread_local std::size_t Listener::limit_ = 0;

}  // namespace

std::unique_ptr<httplib::Server> NewListener(std::size_t max_body, BodyPolicy policy) {
  return std::make_unique<Listener>(max_body, std::move(policy));
}

}  // namespace emulator
