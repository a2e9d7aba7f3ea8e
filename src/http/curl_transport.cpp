// The libcurl transport. Each request gets its own easy handle driven through a multi handle,
// so that Do can return as soon as the headers are in while the body is pulled on demand, and
// so that a cancelled context is noticed between short polls instead of only when data moves.
#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "base/format.h"
#include "http/client.h"

namespace tessary::http {

namespace {

// How long one poll waits before the context is looked at again.
constexpr int kPollMillis = 50;

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Proxies from the environment apply, but never to loopback addresses, as in other standard
// HTTP clients: a local service (the emulator) must be reached directly.
std::string NoProxyList() {
  const char* env = std::getenv("no_proxy");
  if (env == nullptr || *env == '\0') env = std::getenv("NO_PROXY");
  std::string list = env != nullptr ? env : "";
  if (list == "*") return list;
  if (!list.empty()) list += ',';
  list += "localhost,127.0.0.1,::1";
  return list;
}

bool IsFollowedRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string Trim(std::string_view s) {
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return "";
  auto e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

// Go-style method names in messages ("Get", "Post") read better in sentences.
std::string MethodWord(std::string_view method) {
  std::string out;
  for (std::size_t i = 0; i < method.size(); ++i) {
    char c = method[i];
    out += i == 0 ? c : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// What the transfers of one transport share. DNS answers and TLS sessions go through a curl
// share object (locked, because transfers run on several threads at once: the hosting upload
// uses four). Open connections live in multi handles; a multi handle whose transfer completed
// goes back to a small pool, so that the next request to the same host reuses its connection.
class Shared {
 public:
  Shared() : share_(curl_share_init()) {
    if (share_ == nullptr) return;
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, Lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, Unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Shared() {
    for (CURLM* m : idle_) curl_multi_cleanup(m);
    if (share_ != nullptr) curl_share_cleanup(share_);
  }
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;
  CURLSH* share() const { return share_; }

  CURLM* TakeMulti() {
    {
      std::lock_guard lock(pool_mu_);
      if (!idle_.empty()) {
        CURLM* m = idle_.back();
        idle_.pop_back();
        return m;
      }
    }
    return curl_multi_init();
  }
  void ReturnMulti(CURLM* m) {
    {
      std::lock_guard lock(pool_mu_);
      if (idle_.size() < kMaxIdle) {
        idle_.push_back(m);
        return;
      }
    }
    curl_multi_cleanup(m);
  }

 private:
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->mu_[Index(data)].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* user) { static_cast<Shared*>(user)->mu_[Index(data)].unlock(); }
  static std::size_t Index(curl_lock_data data) {
    auto i = static_cast<std::size_t>(data);
    return i < kLocks ? i : 0;
  }
  static constexpr std::size_t kLocks = CURL_LOCK_DATA_LAST;
  static constexpr std::size_t kMaxIdle = 8;
  CURLSH* share_;
  std::mutex mu_[kLocks];
  std::mutex pool_mu_;
  std::vector<CURLM*> idle_;
};

struct Transfer {
  // Declared first so that it is released last, after the handles that use it.
  std::shared_ptr<Shared> shared;
  Context ctx = Context::Background();
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  curl_slist* header_list = nullptr;
  std::string method;
  std::string url;
  bool follow = true;

  // Request body: the reader in use and, for replayable bodies, where to get a fresh one.
  std::shared_ptr<BodyReader> body;
  BodyFactory get_body;
  std::optional<Error> body_error;

  // Response as it arrives.
  int status = 0;
  std::string reason;
  Headers headers;
  bool headers_done = false;
  std::string buffer;
  std::size_t buffer_pos = 0;
  bool finished = false;
  CURLcode result = CURLE_OK;
  bool aborted_by_context = false;
  char errbuf[CURL_ERROR_SIZE] = {0};

  ~Transfer() {
    if (multi != nullptr && easy != nullptr) curl_multi_remove_handle(multi, easy);
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) {
      // Only a completed transfer leaves its connection in a state fit for the next request.
      if (finished && result == CURLE_OK) {
        shared->ReturnMulti(multi);
      } else {
        curl_multi_cleanup(multi);
      }
    }
    if (header_list != nullptr) curl_slist_free_all(header_list);
  }

  // Moves the transfer forward by at most one short poll.
  void Pump() {
    if (finished) return;
    if (ctx.Done()) {
      aborted_by_context = true;
      finished = true;
      result = CURLE_ABORTED_BY_CALLBACK;
      return;
    }
    std::size_t had = buffer.size();
    bool had_headers = headers_done;
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi, &running);
    if (mc != CURLM_OK) {
      finished = true;
      result = CURLE_FAILED_INIT;
      std::snprintf(errbuf, sizeof errbuf, "%s", curl_multi_strerror(mc));
      return;
    }
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg == CURLMSG_DONE) {
        finished = true;
        result = msg->data.result;
      }
    }
    // Wait for the socket only when this round brought nothing, so that data is handed on at once.
    if (!finished && buffer.size() == had && headers_done == had_headers) curl_multi_poll(multi, nullptr, 0, kPollMillis, nullptr);
  }

  Error TransferError() const {
    if (body_error) return *body_error;
    if (aborted_by_context || result == CURLE_ABORTED_BY_CALLBACK) {
      if (auto cerr = ctx.Err()) {
        auto kind = cerr->Is<DeadlineExceeded>() ? TransportError::Kind::Timeout : TransportError::Kind::Canceled;
        return Error::Wrap(Sprintf("%s %q: %s", MethodWord(method), RedactURL(url), cerr->Message()), *cerr,
                           TransportError{kind});
      }
    }
    TransportError::Kind kind = TransportError::Kind::Other;
    switch (result) {
      case CURLE_OPERATION_TIMEDOUT: kind = TransportError::Kind::Timeout; break;
      case CURLE_COULDNT_CONNECT: kind = TransportError::Kind::Connect; break;
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_RESOLVE_PROXY: kind = TransportError::Kind::Resolve; break;
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_PEER_FAILED_VERIFICATION:
      case CURLE_SSL_CERTPROBLEM:
      case CURLE_SSL_CIPHER:
      case CURLE_SSL_CACERT_BADFILE: kind = TransportError::Kind::TLS; break;
      default: break;
    }
    std::string reason_text = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(result));
    return Error(Sprintf("%s %q: %s", MethodWord(method), RedactURL(url), reason_text), TransportError{kind});
  }
};

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // A new response begins (after an interim 1xx or a followed redirect): start over.
    t->headers = Headers();
    t->status = 0;
    t->reason.clear();
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      std::string_view rest = line.substr(sp + 1);
      auto sp2 = rest.find(' ');
      std::string code = Trim(rest.substr(0, sp2));
      t->status = std::atoi(code.c_str());
      if (sp2 != std::string_view::npos) t->reason = Trim(rest.substr(sp2 + 1));
    }
    return n;
  }
  std::string trimmed = Trim(line);
  if (trimmed.empty()) {
    bool interim = t->status >= 100 && t->status < 200;
    bool redirect = t->follow && IsFollowedRedirect(t->status) && t->headers.Has("Location");
    if (t->status != 0 && !interim && !redirect) t->headers_done = true;
    return n;
  }
  auto colon = trimmed.find(':');
  if (colon != std::string::npos) {
    t->headers.Add(Trim(std::string_view(trimmed).substr(0, colon)), Trim(std::string_view(trimmed).substr(colon + 1)));
  }
  return n;
}

size_t OnWrite(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->headers_done = true;
  t->buffer.append(data, size * count);
  return size * count;
}

size_t OnRead(char* buf, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->body) return 0;
  auto n = t->body->Read(buf, size * count);
  if (!n) {
    t->body_error = n.error();
    return CURL_READFUNC_ABORT;
  }
  return *n;
}

int OnSeek(void* user, curl_off_t offset, int origin) {
  auto* t = static_cast<Transfer*>(user);
  if (offset != 0 || origin != SEEK_SET || !t->get_body) return CURL_SEEKFUNC_CANTSEEK;
  auto fresh = t->get_body();
  if (!fresh) {
    t->body_error = fresh.error();
    return CURL_SEEKFUNC_FAIL;
  }
  t->body = std::move(*fresh);
  return CURL_SEEKFUNC_OK;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->ctx.Done()) {
    t->aborted_by_context = true;
    return 1;
  }
  return 0;
}

class ResponseBody : public BodyReader {
 public:
  explicit ResponseBody(std::unique_ptr<Transfer> t) : t_(std::move(t)) {}
  Result<std::size_t> Read(char* buf, std::size_t n) override {
    if (n == 0) return 0;
    while (t_->buffer_pos == t_->buffer.size()) {
      t_->buffer.clear();
      t_->buffer_pos = 0;
      if (t_->finished) {
        if (t_->result != CURLE_OK) return Fail(t_->TransferError());
        return 0;
      }
      t_->Pump();
    }
    std::size_t k = std::min(n, t_->buffer.size() - t_->buffer_pos);
    std::memcpy(buf, t_->buffer.data() + t_->buffer_pos, k);
    t_->buffer_pos += k;
    return k;
  }

 private:
  std::unique_ptr<Transfer> t_;
};

class CurlTransport : public Transport {
 public:
  explicit CurlTransport(TransportOptions options) : options_(options) {
    GlobalInit();
    shared_ = std::make_shared<Shared>();
  }

  Result<Response> Do(const Context& ctx, Request req) override {
    auto t = std::make_unique<Transfer>();
    t->shared = shared_;
    t->ctx = ctx;
    t->method = req.method.empty() ? "GET" : req.method;
    t->url = req.url;
    t->follow = options_.follow_redirects == FollowRedirects::yes;
    t->body = req.body;
    t->get_body = req.get_body;
    // A replayable body starts afresh, so that a request value can be sent more than once.
    if (t->get_body) {
      auto fresh = t->get_body();
      if (!fresh) return Fail(fresh.error());
      t->body = std::move(*fresh);
    }
    if (auto err = ctx.Err()) {
      return Fail(Error::Wrap(Sprintf("%s %q: %s", MethodWord(t->method), RedactURL(t->url), err->Message()), *err,
                              TransportError{err->Is<DeadlineExceeded>() ? TransportError::Kind::Timeout
                                                                         : TransportError::Kind::Canceled}));
    }

    // A line break in a field would let a value smuggle in header fields of its own.
    for (const auto& [name, value] : req.headers.All()) {
      bool bad_name = name.empty() || name.find_first_of(":\r\n \t") != std::string::npos;
      if (bad_name || value.find_first_of("\r\n") != std::string::npos) {
        return Fail(Error(Sprintf("%s %q: invalid header field %q", MethodWord(t->method), RedactURL(t->url), name)));
      }
    }

    t->easy = curl_easy_init();
    t->multi = shared_->TakeMulti();
    if (t->easy == nullptr || t->multi == nullptr) return Fail(Error("cannot start an HTTP transfer"));
    CURL* e = t->easy;
    curl_easy_setopt(e, CURLOPT_URL, t->url.c_str());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    if (shared_->share() != nullptr) curl_easy_setopt(e, CURLOPT_SHARE, shared_->share());
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf);
    // Only web addresses: a URL that came from a server must not reach files or other schemes.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    std::string no_proxy = NoProxyList();
    curl_easy_setopt(e, CURLOPT_NOPROXY, no_proxy.c_str());
    if (t->follow) {
      curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
      curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    }
    long timeout_ms = static_cast<long>(options_.timeout.count());
    if (auto deadline = ctx.Deadline()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Context::Clock::now()).count();
      left = std::max<long>(1, static_cast<long>(left));
      timeout_ms = timeout_ms == 0 ? left : std::min<long>(timeout_ms, left);
    }
    if (timeout_ms > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, timeout_ms);

    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, OnWrite);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, t.get());

    bool has_body = t->body != nullptr;
    if (has_body) {
      curl_easy_setopt(e, CURLOPT_POST, 1L);
      curl_easy_setopt(e, CURLOPT_READFUNCTION, OnRead);
      curl_easy_setopt(e, CURLOPT_READDATA, t.get());
      curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, OnSeek);
      curl_easy_setopt(e, CURLOPT_SEEKDATA, t.get());
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.content_length));
      if (t->method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, t->method.c_str());
      // Servers may leave a body on GET unread; such a connection is not used again.
      if (t->method == "GET" || t->method == "HEAD") curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    } else if (t->method == "GET") {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (t->method == "HEAD") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
      if (t->method == "POST" || t->method == "PUT" || t->method == "PATCH") {
        // An explicit empty body, so that the server sees Content-Length: 0.
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
      }
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, t->method.c_str());
    }

    for (const auto& [name, value] : req.headers.All()) {
      // "Name:" would tell curl to drop the header; "Name;" sends it empty.
      std::string line = value.empty() ? name + ";" : name + ": " + value;
      t->header_list = curl_slist_append(t->header_list, line.c_str());
    }
    // curl would otherwise add a form content type to bodies and wait for 100-continue.
    if (!req.headers.Has("Content-Type")) t->header_list = curl_slist_append(t->header_list, "Content-Type:");
    if (!req.headers.Has("Expect")) t->header_list = curl_slist_append(t->header_list, "Expect:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->header_list);

    curl_multi_add_handle(t->multi, e);
    while (!t->headers_done && !t->finished) t->Pump();
    if (t->finished && t->result != CURLE_OK) return Fail(t->TransferError());
    if (!t->headers_done && t->status == 0) return Fail(Error(Sprintf("%s %q: no response", MethodWord(t->method), RedactURL(t->url))));

    Response res;
    res.status = t->status;
    std::string standard = StatusLine(t->status);
    res.status_line = standard.find(' ') == std::string::npos && !t->reason.empty() ? standard + " " + t->reason : standard;
    res.headers = t->headers;
    std::string length = t->headers.Get("Content-Length");
    if (!length.empty()) {
      char* end = nullptr;
      long long v = std::strtoll(length.c_str(), &end, 10);
      if (end != nullptr && *end == '\0' && v >= 0) res.content_length = v;
    }
    char* effective = nullptr;
    curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &effective);
    res.url = effective != nullptr ? effective : t->url;
    res.body = std::make_unique<ResponseBody>(std::move(t));
    return res;
  }

 private:
  TransportOptions options_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace

std::shared_ptr<Transport> NewTransport(TransportOptions options) {
  return std::make_shared<CurlTransport>(options);
}

}  // namespace tessary::http
