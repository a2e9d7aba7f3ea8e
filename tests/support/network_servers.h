#pragma once
// Loopback stand-ins for what sits between a client and a service on a corporate network: a
// certificate authority made on the spot, a TLS front with a certificate from it, and an HTTP
// proxy. Both servers only ever connect to 127.0.0.1, whatever host name they are asked for, so
// a test can use names that resolve nowhere else (tessary.test) without reaching any real host.
//
//   TestCertificates certs = MakeTestCertificates();
//   TLSFront tls(emu.Port(), certs);          // https://127.0.0.1:<tls.Port()> -> emulator
//   ConnectProxy proxy;                       // HTTPS_PROXY=proxy.URL()
//   ... proxy.Requests() == {"CONNECT tessary.test:1234 HTTP/1.1", ...}
#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tessary::testing {

struct TestCertificates {
  // PEM texts: the authority's certificate, and the server's certificate and key. The server
  // certificate names 127.0.0.1, localhost and tessary.test.
  std::string ca_pem;
  std::string server_cert_pem;
  std::string server_key_pem;
  // "<subject hash>.0": the file name under which OpenSSL looks for the authority in a
  // certificate directory (SSL_CERT_DIR).
  std::string ca_hash_name;
  // Set when making them failed.
  std::string error;
};
TestCertificates MakeTestCertificates();

// Accepts connections on 127.0.0.1 and hands each to `serve` on a thread of its own, so that a
// long-lived tunnel does not hold up the next connection. The destructor shuts every open
// socket and waits for the threads.
class LoopbackListener {
 public:
  LoopbackListener();
  virtual ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;
  int Port() const { return port_; }

 protected:
  // Starts accepting; called by the derived class once it is ready.
  void start(std::function<void(int fd)> serve);
  // Stops accepting, shuts the open sockets and joins the threads; derived destructors call it
  // before their members go away.
  void stop();
  // A connection to 127.0.0.1:`port`, tracked like accepted ones; -1 on failure.
  int dialLoopback(int port);
  void release(int fd);

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread accept_thread_;
  std::mutex mu_;
  std::set<int> open_;
  std::vector<std::thread> workers_;
};

// Terminates TLS with the test certificate and passes the bytes on to 127.0.0.1:`backend_port`.
class TLSFront : public LoopbackListener {
 public:
  TLSFront(int backend_port, const TestCertificates& certs);
  ~TLSFront() override;
  bool Running() const { return ctx_ != nullptr; }
  // "https://127.0.0.1:<port>"
  std::string URL() const;

 private:
  void serve(int fd);
  int backend_port_;
  void* ctx_ = nullptr;  // SSL_CTX
};

// An HTTP proxy: "CONNECT host:port" opens a tunnel and an absolute-form request
// ("GET http://host:port/path") is forwarded with "Connection: close"; either way to
// 127.0.0.1:port.
class ConnectProxy : public LoopbackListener {
 public:
  ConnectProxy();
  ~ConnectProxy() override;
  // "http://127.0.0.1:<port>"
  std::string URL() const;
  // The request line of every request received, oldest first.
  std::vector<std::string> Requests() const;

 private:
  void serve(int fd);
  mutable std::mutex log_mu_;
  std::vector<std::string> requests_;
};

}  // namespace tessary::testing
