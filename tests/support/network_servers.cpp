#include "support/network_servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "support/raw_server.h"

namespace tessary::testing {

namespace {

// ---- certificates ----

template <class T, void (*Free)(T*)>
struct Deleter {
  // Lets unique_ptr free each OpenSSL object with its own free function, so every early return
  // below releases what was made.
  void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

// BIO_get_mem_data gives the length of what was written to the memory BIO; an empty or failed BIO
// yields an empty string.
std::string BioText(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  return n > 0 ? std::string(data, static_cast<std::size_t>(n)) : std::string();
}

// The context names the issuer so that extensions such as authorityKeyIdentifier "keyid" can read
// the issuer's subject key identifier; the extension is copied into the certificate and then
// freed.
bool AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_nconf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// A certificate for `key` named `cn`, signed by `issuer_key` (self-signed when `issuer` is null).
CertPtr MakeCert(EVP_PKEY* key, const char* cn, long serial, X509* issuer, EVP_PKEY* issuer_key,
                 const std::vector<std::pair<int, const char*>>& extensions) {
  CertPtr cert(X509_new());
  if (!cert) return nullptr;
  // 2 is the zero-based encoding of X.509 version 3, which the extensions added below require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from one hour ago, which tolerates small clock differences, until 7 × 24 × 3600 = 604800
  // seconds from now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  // A self-signed certificate names itself as issuer, so `issuer_key` must then be `key`.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  for (const auto& [nid, value] : extensions) {
    if (!AddExtension(cert.get(), signer, nid, value)) return nullptr;
  }
  if (X509_sign(cert.get(), issuer_key, EVP_sha256()) <= 0) return nullptr;
  return cert;
}

// ---- relaying bytes ----

// One end of a relayed connection: a plain socket, or one with TLS on it.
struct End {
  int fd = -1;
  SSL* ssl = nullptr;

  // Close and error both come back as 0, which Relay treats as the end of the connection.
  long Read(char* buf, std::size_t n) const {
    if (ssl != nullptr) {
      int got = SSL_read(ssl, buf, static_cast<int>(n));
      return got > 0 ? got : 0;
    }
    ssize_t got = ::recv(fd, buf, n, 0);
    return got > 0 ? got : 0;
  }
  // Loops over partial writes; MSG_NOSIGNAL makes a vanished plain peer return an error instead of
  // raising SIGPIPE.
  bool Write(const char* buf, std::size_t n) const {
    while (n > 0) {
      long put = ssl != nullptr ? SSL_write(ssl, buf, static_cast<int>(n)) : ::send(fd, buf, n, MSG_NOSIGNAL);
      if (put <= 0) return false;
      buf += put;
      n -= static_cast<std::size_t>(put);
    }
    return true;
  }
  // Bytes that TLS has already decrypted sit in the SSL object, not in the socket, so poll would
  // not report them.
  bool Buffered() const { return ssl != nullptr && SSL_pending(ssl) > 0; }
};

// Copies bytes both ways until either end closes or fails.
void Relay(const End& a, const End& b) {
  char buf[16384];
  for (;;) {
    // Buffered data is read before any poll, because poll could otherwise block forever while
    // bytes wait inside SSL.
    bool a_ready = a.Buffered(), b_ready = b.Buffered();
    if (!a_ready && !b_ready) {
      pollfd fds[2] = {{a.fd, POLLIN, 0}, {b.fd, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      a_ready = fds[0].revents != 0;
      b_ready = fds[1].revents != 0;
    }
    if (a_ready) {
      long n = a.Read(buf, sizeof buf);
      // A failed read or write on either side ends both directions at once.
      if (n <= 0 || !b.Write(buf, static_cast<std::size_t>(n))) return;
    }
    if (b_ready) {
      long n = b.Read(buf, sizeof buf);
      if (n <= 0 || !a.Write(buf, static_cast<std::size_t>(n))) return;
    }
  }
}

// Wraps the descriptor as a plain End with no TLS so that it can use the same partial-write loop.
bool SendAll(int fd, const std::string& text) { return End{fd}.Write(text.data(), text.size()); }

// The request head, read a byte at a time so that nothing of the body is taken with it.
std::string ReadHead(int fd) {
  std::string head;
  char c;
  // The head is capped at 65536 bytes; a peer that closes before the blank line gives an empty
  // head, which serve ignores.
  while (head.size() < 65536 && !head.ends_with("\r\n\r\n")) {
    if (::recv(fd, &c, 1, 0) != 1) return "";
    head += c;
  }
  return head;
}

// The port of "host:port" or "[v6]:port"; `fallback` when there is none.
int PortOf(const std::string& authority, int fallback) {
  // For "[::1]:8443" the last colon follows ']', giving 8443; for "[::1]" it lies inside the
  // brackets and for "tessary.test" there is none, so both give `fallback`.
  auto colon = authority.rfind(':');
  auto bracket = authority.rfind(']');
  if (colon == std::string::npos || (bracket != std::string::npos && colon < bracket)) return fallback;
  // Digits that do not parse give 0, and dialLoopback rejects port 0.
  return std::atoi(authority.c_str() + colon + 1);
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

TestCertificates MakeTestCertificates() {
  TestCertificates out;
  // Both keys are fresh on every call, so no two runs share a certificate.
  KeyPtr ca_key(EVP_EC_gen("P-256"));
  KeyPtr server_key(EVP_EC_gen("P-256"));
  if (!ca_key || !server_key) {
    out.error = "cannot make keys";
    return out;
  }
  // The authority is self-signed with serial 1, marked CA:TRUE and given a subject key identifier.
  // The server certificate's authorityKeyIdentifier refers to that identifier.
  CertPtr ca = MakeCert(ca_key.get(), "tessary test authority", 1, nullptr, ca_key.get(),
                        {{NID_basic_constraints, "critical,CA:TRUE"},
                         {NID_key_usage, "critical,keyCertSign,cRLSign"},
                         {NID_subject_key_identifier, "hash"}});
  if (!ca) {
    out.error = "cannot make the authority's certificate";
    return out;
  }
  CertPtr server = MakeCert(server_key.get(), "tessary.test", 2, ca.get(), ca_key.get(),
                            {{NID_basic_constraints, "critical,CA:FALSE"},
                             {NID_key_usage, "critical,digitalSignature"},
                             {NID_ext_key_usage, "serverAuth"},
                             {NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost,DNS:tessary.test"},
                             {NID_authority_key_identifier, "keyid"}});
  if (!server) {
    out.error = "cannot make the server's certificate";
    return out;
  }
  // Memory BIOs collect the PEM text; the key is written without encryption.
  BioPtr ca_bio(BIO_new(BIO_s_mem())), cert_bio(BIO_new(BIO_s_mem())), key_bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(ca_bio.get(), ca.get());
  PEM_write_bio_X509(cert_bio.get(), server.get());
  PEM_write_bio_PrivateKey(key_bio.get(), server_key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  out.ca_pem = BioText(ca_bio.get());
  out.server_cert_pem = BioText(cert_bio.get());
  out.server_key_pem = BioText(key_bio.get());
  // The subject hash is printed as eight hex digits plus ".0", for example 001a2b3c.0. Its 11
  // characters and the terminator fit in 16.
  char hash[16];
  std::snprintf(hash, sizeof hash, "%08lx.0",
                X509_NAME_hash_ex(X509_get_subject_name(ca.get()), nullptr, nullptr, nullptr));
  out.ca_hash_name = hash;
  return out;
}

// ---- LoopbackListener ----

LoopbackListener::LoopbackListener() { fd_ = ListenOnLoopback(64, port_); }

LoopbackListener::~LoopbackListener() { stop(); }

void LoopbackListener::start(std::function<void(int)> serve) {
  // The accept thread captures `serve` by value, and each worker copies it again, so every
  // connection runs its own copy.
  accept_thread_ = std::thread([this, serve = std::move(serve)] {
    while (!stopping_) {
      // SOCK_CLOEXEC keeps accepted sockets out of any child process started with exec during the
      // test.
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      std::lock_guard lock(mu_);
      // The check is made under `mu_`, so a connection accepted after stop() began is closed
      // instead of joining a worker list that stop has already taken.
      if (stopping_) {
        ::close(c);
        return;
      }
      open_.insert(c);
      workers_.emplace_back([this, serve, c] {
        // A peer that goes away while TLS writes to it must not end the whole test program.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        // SSL_write has no MSG_NOSIGNAL, so SIGPIPE is blocked for this worker thread instead.
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        serve(c);
        // The worker closes its own accepted descriptor once `serve` returns.
        release(c);
      });
    }
  });
}

void LoopbackListener::stop() {
  if (fd_ < 0) return;
  // Shutting the listening socket wakes the blocked accept4, so the accept thread returns and can
  // be joined; a second call finds fd_ < 0 and returns at once.
  stopping_ = true;
  ::shutdown(fd_, SHUT_RDWR);
  if (accept_thread_.joinable()) accept_thread_.join();
  ::close(fd_);
  fd_ = -1;
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mu_);
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    // Shutting the open sockets makes blocked reads and polls in Relay return. The workers are
    // joined outside the lock because each one calls release, which takes `mu_`.
    workers.swap(workers_);
  }
  for (auto& w : workers) w.join();
}

int LoopbackListener::dialLoopback(int port) {
  // Ports outside 1..65535, including the 0 that PortOf gives for bad digits, fail without a
  // connect.
  if (port <= 0 || port > 65535) return -1;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  // A connection made after stop began would miss stop's shutdown pass, so it is closed here
  // instead of tracked.
  std::lock_guard lock(mu_);
  if (stopping_) {
    ::close(fd);
    return -1;
  }
  open_.insert(fd);
  return fd;
}

void LoopbackListener::release(int fd) {
  if (fd < 0) return;
  std::lock_guard lock(mu_);
  // Closing under the lock keeps stop from shutting a descriptor number that has already been
  // closed and reused.
  open_.erase(fd);
  ::close(fd);
}

// ---- TLSFront ----

TLSFront::TLSFront(int backend_port, const TestCertificates& certs) : backend_port_(backend_port) {
  // On any failure the context is freed, OpenSSL's error queue is cleared, and start is never
  // called, so Running() reports false.
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  BioPtr cert_bio(
      BIO_new_mem_buf(certs.server_cert_pem.data(), static_cast<int>(certs.server_cert_pem.size())));
  BioPtr key_bio(BIO_new_mem_buf(certs.server_key_pem.data(), static_cast<int>(certs.server_key_pem.size())));
  CertPtr cert(PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr));
  KeyPtr key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
  if (ctx == nullptr || !cert || !key || SSL_CTX_use_certificate(ctx, cert.get()) != 1 ||
      SSL_CTX_use_PrivateKey(ctx, key.get()) != 1) {
    if (ctx != nullptr) SSL_CTX_free(ctx);
    ERR_clear_error();
    return;
  }
  ctx_ = ctx;
  // Accepting starts only after ctx_ is set, so serve never sees a null context.
  start([this](int fd) { serve(fd); });
}

TLSFront::~TLSFront() {
  stop();
  // The context is freed only after stop has joined every worker that could still use it.
  if (ctx_ != nullptr) SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

std::string TLSFront::URL() const { return "https://127.0.0.1:" + std::to_string(Port()); }

void TLSFront::serve(int fd) {
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
  if (ssl == nullptr) return;
  SSL_set_fd(ssl, fd);
  // A client that does not trust the certificate ends the handshake here.
  if (SSL_accept(ssl) == 1) {
    // The backend is dialled only after a successful handshake. A failed dial gives -1, which
    // release ignores.
    int up = dialLoopback(backend_port_);
    if (up >= 0) Relay(End{fd, ssl}, End{up});
    release(up);
  }
  SSL_free(ssl);
  // This clears errors from a failed handshake or read out of this thread's queue, so they do not
  // carry over to later calls.
  ERR_clear_error();
}

// ---- ConnectProxy ----

ConnectProxy::ConnectProxy() {
  start([this](int fd) { serve(fd); });
}

ConnectProxy::~ConnectProxy() { stop(); }

std::string ConnectProxy::URL() const { return "http://127.0.0.1:" + std::to_string(Port()); }

std::vector<std::string> ConnectProxy::Requests() const {
  std::lock_guard lock(log_mu_);
  return requests_;
}

void ConnectProxy::serve(int fd) {
  // The fd itself is released by the worker after serve returns, on every path below.
  std::string head = ReadHead(fd);
  if (head.empty()) return;
  std::string line = head.substr(0, head.find("\r\n"));
  {
    std::lock_guard lock(log_mu_);
    // The line is logged before it is checked, so Requests() also shows malformed requests.
    requests_.push_back(line);
  }
  auto sp1 = line.find(' ');
  auto sp2 = line.rfind(' ');
  // "CONNECT tessary.test:1234 HTTP/1.1" splits into method "CONNECT", target "tessary.test:1234"
  // and version "HTTP/1.1". A line with a single space has sp2 == sp1 and is refused.
  if (sp1 == std::string::npos || sp2 <= sp1) {
    SendAll(fd, "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
    return;
  }
  std::string method = line.substr(0, sp1), target = line.substr(sp1 + 1, sp2 - sp1 - 1),
              version = line.substr(sp2 + 1);
  const std::string bad_gateway =
      "HTTP/1.1 502 Bad Gateway\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";

  if (method == "CONNECT") {
    // Whatever the host, the tunnel leads to this machine.
    int up = dialLoopback(PortOf(target, 443));
    if (up < 0) {
      SendAll(fd, bad_gateway);
      return;
    }
    // The tunnel is relayed only if the 200 reply was fully sent.
    if (SendAll(fd, "HTTP/1.1 200 Connection established\r\n\r\n")) Relay(End{fd}, End{up});
    release(up);
    return;
  }
  if (!Lower(target).starts_with("http://")) {
    SendAll(fd, "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
    return;
  }
  auto path_at = target.find_first_of("/?", 7);
  std::string authority = target.substr(7, path_at == std::string::npos ? std::string::npos : path_at - 7);
  std::string path = path_at == std::string::npos ? "/" : target.substr(path_at);
  if (path.front() == '?') path.insert(0, "/");
  // One request per connection: hop-by-hop fields are dropped and the server is told to close,
  // so that the end of its answer is the end of the connection.
  std::string forward = method + " " + path + " " + version + "\r\n";
  // Walks the fields after the request line; the empty field is the blank line that ends the head.
  std::size_t pos = head.find("\r\n") + 2;
  while (pos < head.size()) {
    auto end = head.find("\r\n", pos);
    std::string field = head.substr(pos, end - pos);
    pos = end + 2;
    if (field.empty()) break;
    // The name is everything before the first colon, lowercased so that "Proxy-Connection" matches
    // too.
    std::string name = Lower(field.substr(0, field.find(':')));
    if (name == "connection" || name == "proxy-connection" || name == "keep-alive" ||
        name == "proxy-authorization") {
      continue;
    }
    forward += field + "\r\n";
  }
  forward += "Connection: close\r\n\r\n";
  // Absolute-form requests default to port 80; the request body, if any, is still in the socket
  // and passes through Relay.
  int up = dialLoopback(PortOf(authority, 80));
  if (up < 0) {
    SendAll(fd, bad_gateway);
    return;
  }
  if (SendAll(up, forward)) Relay(End{fd}, End{up});
  release(up);
}

}  // namespace tessary::testing
