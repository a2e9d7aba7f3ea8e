// The libcurl transport. Each request gets its own easy handle driven through a multi handle,
// so that Do can return as soon as the headers are in while the body is pulled on demand, and
// so that a cancelled context is noticed between short polls instead of only when data moves.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "base/format.h"
#include "base/strings.h"
#include "http/client.h"
#include "http/network_curl.h"

namespace tessary::http {

namespace {

// How long one poll waits before the context is looked at again.
constexpr int kPollMillis = 50;
constexpr int kMaxRedirects = 10;
constexpr std::chrono::milliseconds kDefaultStall{60000};

using Clock = std::chrono::steady_clock;

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool IsFollowedRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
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
  static void Unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Shared*>(user)->mu_[Index(data)].unlock();
  }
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

// "1m0s", "2s", "500ms": durations in messages.
std::string DurationText(std::chrono::milliseconds d) {
  auto ms = d.count();
  if (ms < 1000) return Sprintf("%dms", ms);
  if (ms % 1000 != 0) return Sprintf("%d.%03ds", ms / 1000, ms % 1000);
  auto secs = ms / 1000;
  if (secs < 60) return Sprintf("%ds", secs);
  return Sprintf("%dm%ds", secs / 60, secs % 60);
}

struct Transfer {
  // Declared first so that it is released last, after the handles that use it.
  std::shared_ptr<Shared> shared;
  Context ctx = Context::Background();
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  curl_slist* header_list = nullptr;
  std::string method;
  std::string url;
  // The proxy the request goes through, "" for none.
  std::string proxy;

  // For the request trace: when the request went out (set once it did), when it ended, and
  // how many body bytes came back.
  std::optional<Clock::time_point> sent;
  std::optional<Clock::time_point> ended;
  std::uint64_t received = 0;

  // Stall detection: only time spent waiting for the network counts, not time in which the
  // caller was busy elsewhere and did not ask for more of the body.
  std::chrono::milliseconds stall_limit{0};
  Clock::duration idle{0};
  bool moved = false;
  bool stalled = false;
  curl_off_t seen_down = 0;
  curl_off_t seen_up = 0;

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
    if (sent) trace();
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
    pumpOnce();
    if (finished && !ended) ended = Clock::now();
  }

  void pumpOnce() {
    if (finished) return;
    if (ctx.Done()) {
      aborted_by_context = true;
      finished = true;
      result = CURLE_ABORTED_BY_CALLBACK;
      return;
    }
    std::size_t had = buffer.size();
    bool had_headers = headers_done;
    const auto started = Clock::now();
    moved = false;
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
    if (!finished && buffer.size() == had && headers_done == had_headers)
      curl_multi_poll(multi, nullptr, 0, kPollMillis, nullptr);
    if (finished) return;
    if (moved) {
      idle = Clock::duration::zero();
    } else {
      idle += Clock::now() - started;
      if (stall_limit.count() > 0 && idle >= stall_limit) {
        stalled = true;
        finished = true;
        result = CURLE_OPERATION_TIMEDOUT;
      }
    }
  }

  Error TransferError() const {
    if (body_error) return *body_error;
    if (stalled) {
      return Error(Sprintf("%s %q: no data moved for %s", MethodWord(method), RedactURL(url),
                           DurationText(stall_limit)),
                   TransportError{TransportError::Kind::kTimeout});
    }
    if (aborted_by_context || result == CURLE_ABORTED_BY_CALLBACK) {
      if (auto cerr = ctx.Err()) {
        auto kind =
            cerr->Is<DeadlineExceeded>() ? TransportError::Kind::kTimeout : TransportError::Kind::kCanceled;
        return Error::Wrap(Sprintf("%s %q: %s", MethodWord(method), RedactURL(url), cerr->Message()), *cerr,
                           TransportError{kind});
      }
    }
    std::string reason_text =
        errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(result));
    if (result == CURLE_PEER_FAILED_VERIFICATION || result == CURLE_SSL_CACERT_BADFILE) {
      return Error(Sprintf("%s %q: %s", MethodWord(method), RedactURL(url), VerificationFailure(reason_text)),
                   TransportError{TransportError::Kind::kTLS});
    }
    TransportError::Kind kind = TransportError::Kind::kOther;
    switch (result) {
      case CURLE_OPERATION_TIMEDOUT:
        kind = TransportError::Kind::kTimeout;
        break;
      case CURLE_COULDNT_CONNECT:
        kind = TransportError::Kind::kConnect;
        break;
      case CURLE_GOT_NOTHING:
      case CURLE_SEND_ERROR:
      case CURLE_RECV_ERROR:
        kind = TransportError::Kind::kReset;
        break;
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_RESOLVE_PROXY:
        kind = TransportError::Kind::kResolve;
        break;
      // A failed verification was answered above.
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_SSL_CERTPROBLEM:
      case CURLE_SSL_CIPHER:
        kind = TransportError::Kind::kTLS;
        break;
      default:
        break;
    }
    return Error(Sprintf("%s %q: %s", MethodWord(method), RedactURL(url), reason_text), TransportError{kind});
  }

  // Names the host whose certificate failed (the proxy's, when it was the proxy's) and the
  // variables that let the user trust their own authority; verification itself stays on.
  std::string VerificationFailure(std::string_view why) const {
    long proxy_result = 0;
    bool proxy_failed = !proxy.empty() &&
                        curl_easy_getinfo(easy, CURLINFO_PROXY_SSL_VERIFYRESULT, &proxy_result) == CURLE_OK &&
                        proxy_result != 0;
    auto parts = ParseURL(proxy_failed ? proxy : url);
    std::string host = parts ? parts->host : "the server";
    return Sprintf(
        "the certificate of %s%s could not be verified (%s); if your network uses its own certificate "
        "authority, set SSL_CERT_FILE or SSL_CERT_DIR to its certificates",
        proxy_failed ? "the proxy " : "", host, why);
  }

  void trace() const {
    std::string outcome;
    if (status != 0) {
      outcome = std::to_string(status);
    } else if (stalled) {
      outcome = "timeout";
    } else if (body_error) {
      outcome = "body-error";
    } else {
      outcome = OutcomeWord(finished ? result : CURLE_ABORTED_BY_CALLBACK);
    }
    auto end = ended.value_or(Clock::now());
    Trace({.method = method,
           .url = url,
           .outcome = std::move(outcome),
           .duration = std::chrono::duration_cast<std::chrono::milliseconds>(end - *sent),
           .bytes = received});
  }
};

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  t->moved = true;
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
      std::string code = TrimBlanks(rest.substr(0, sp2));
      t->status = std::atoi(code.c_str());
      if (sp2 != std::string_view::npos) t->reason = TrimBlanks(rest.substr(sp2 + 1));
    }
    return n;
  }
  std::string trimmed = TrimBlanks(line);
  if (trimmed.empty()) {
    bool interim = t->status >= 100 && t->status < 200;
    if (t->status != 0 && !interim) t->headers_done = true;
    return n;
  }
  auto colon = trimmed.find(':');
  if (colon != std::string::npos) {
    t->headers.Add(TrimBlanks(std::string_view(trimmed).substr(0, colon)),
                   TrimBlanks(std::string_view(trimmed).substr(colon + 1)));
  }
  return n;
}

size_t OnWrite(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->headers_done = true;
  t->moved = true;
  t->received += size * count;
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
  if (*n > 0) t->moved = true;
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

int OnProgress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* t = static_cast<Transfer*>(user);
  // Bytes a request body hands over are counted by OnRead; these count what the socket took.
  if (down != t->seen_down || up != t->seen_up) {
    t->moved = true;
    t->seen_down = down;
    t->seen_up = up;
  }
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

// The environment variable that shortens (or lengthens) the stall limit, in seconds.
constexpr const char* kStallEnv = "TESSARY_HTTP_STALL_TIMEOUT";

Error RequestError(std::string_view method, std::string_view url, std::string_view what) {
  return Error(Sprintf("%s %q: %s", MethodWord(method), RedactURL(url), what));
}

bool CarriesCredentials(const Request& req) { return req.credentials || req.headers.Has("Authorization"); }

class CurlTransport : public Transport {
 public:
  explicit CurlTransport(TransportOptions options) : options_(options) {
    GlobalInit();
    shared_ = std::make_shared<Shared>();
    if (options_.stall_timeout.count() <= 0) options_.stall_timeout = DefaultStallTimeout();
  }

  Result<Response> Do(const Context& ctx, Request req) override {
    if (req.method.empty()) req.method = "GET";
    const bool follow = options_.follow_redirects == FollowRedirects::kYes;
    for (int hops = 0;; ++hops) {
      auto t = start(ctx, req);
      if (!t) return Fail(t.error());
      std::string location = (*t)->headers.Get("Location");
      if (!follow || !IsFollowedRedirect((*t)->status) || location.empty()) return respond(std::move(*t));
      if (hops == kMaxRedirects)
        return Fail(RequestError(req.method, req.url, Sprintf("stopped after %d redirects", kMaxRedirects)));

      std::string next = ResolveReference(req.url, location);
      if (next.empty())
        return Fail(RequestError(req.method, req.url, Sprintf("invalid redirect location %q", location)));
      const std::string from = Origin(req.url), to = Origin(next);
      if (from != to) {
        // Login keys, bearer tokens and Digest answers are for the origin they were made for.
        if (CarriesCredentials(req)) {
          return Fail(RequestError(req.method, req.url,
                                   Sprintf("refused to follow a redirect to %s with credentials",
                                           to.empty() ? RedactURL(next) : to)));
        }
        req.headers.Del("Cookie");
      }
      int status = (*t)->status;
      bool keep_method = status == 307 || status == 308;
      if (keep_method) {
        // The body must go again; one that can be read only once cannot.
        if (req.body && !req.get_body) return respond(std::move(*t));
      } else if (req.method != "GET" && req.method != "HEAD" && (status == 303 || req.method == "POST")) {
        req.method = "GET";
        req.body = nullptr;
        req.get_body = nullptr;
        req.content_length = -1;
        req.headers.Del("Content-Type");
        req.headers.Del("Content-Length");
      }
      req.url = std::move(next);
    }
  }

 private:
  // Sends one request and waits for the headers of its answer.
  Result<std::unique_ptr<Transfer>> start(const Context& ctx, const Request& req) {
    auto t = std::make_unique<Transfer>();
    t->shared = shared_;
    t->ctx = ctx;
    t->method = req.method;
    t->url = req.url;
    t->stall_limit = options_.stall_timeout;
    t->body = req.body;
    t->get_body = req.get_body;
    // A replayable body starts afresh, so that a request value can be sent more than once.
    if (t->get_body) {
      auto fresh = t->get_body();
      if (!fresh) return Fail(fresh.error());
      t->body = std::move(*fresh);
    }
    if (auto err = ctx.Err()) {
      return Fail(Error::Wrap(Sprintf("%s %q: %s", MethodWord(t->method), RedactURL(t->url), err->Message()),
                              *err,
                              TransportError{err->Is<DeadlineExceeded>() ? TransportError::Kind::kTimeout
                                                                         : TransportError::Kind::kCanceled}));
    }

    // A line break in a field would let a value smuggle in header fields of its own.
    for (const auto& [name, value] : req.headers.All()) {
      bool bad_name = name.empty() || name.find_first_of(":\r\n \t") != std::string::npos;
      if (bad_name || value.find_first_of("\r\n") != std::string::npos) {
        return Fail(RequestError(t->method, t->url, Sprintf("invalid header field %q", name)));
      }
    }

    // The trusted authorities are read when the first TLS request needs them, not at startup.
    if (auto settings = CurrentNetworkSettings(); UsesTLS(*settings, t->url)) {
      if (auto ok = CheckCertificatesForTLS(*settings); !ok) {
        return Fail(
            Error(Sprintf("%s %q: %s", MethodWord(t->method), RedactURL(t->url), ok.error().Message()),
                  TransportError{TransportError::Kind::kTLS}));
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
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    t->proxy = ApplyNetworkSettings(e, t->url);
    // Redirects are followed by Do, which decides where credentials may go.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    if (options_.connect_timeout.count() > 0) {
      curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
    }
    long timeout_ms = static_cast<long>(options_.timeout.count());
    if (auto deadline = ctx.Deadline()) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Context::Clock::now()).count();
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

    // A pooled connection that the server closed just as a request went out makes curl send the
    // request again on a new one. That is harmless for reads and for PUT and DELETE, but a login,
    // a draft, a deployment or an import could then happen twice without anyone being told; so
    // requests that are not idempotent always get a connection of their own.
    if (t->method == "POST" || t->method == "PATCH") curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);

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

    t->sent = Clock::now();
    curl_multi_add_handle(t->multi, e);
    while (!t->headers_done && !t->finished) t->Pump();
    if (t->finished && t->result != CURLE_OK) return Fail(t->TransferError());
    if (!t->headers_done && t->status == 0) return Fail(RequestError(t->method, t->url, "no response"));
    return t;
  }

  Result<Response> respond(std::unique_ptr<Transfer> t) {
    Response res;
    res.status = t->status;
    std::string standard = StatusLine(t->status);
    res.status_line =
        standard.find(' ') == std::string::npos && !t->reason.empty() ? standard + " " + t->reason : standard;
    res.headers = t->headers;
    std::string length = t->headers.Get("Content-Length");
    if (!length.empty()) {
      char* end = nullptr;
      long long v = std::strtoll(length.c_str(), &end, 10);
      if (end != nullptr && *end == '\0' && v >= 0) res.content_length = v;
    }
    res.url = t->url;
    res.body = std::make_unique<ResponseBody>(std::move(t));
    return res;
  }

  TransportOptions options_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace

std::chrono::milliseconds DefaultStallTimeout() {
  static const std::chrono::milliseconds value = [] {
    const char* env = std::getenv(kStallEnv);
    if (env == nullptr || *env == '\0') return kDefaultStall;
    char* end = nullptr;
    double secs = std::strtod(env, &end);
    if (end == env || *end != '\0' || !(secs > 0) || secs > 86400.0) return kDefaultStall;
    return std::chrono::milliseconds(static_cast<long long>(secs * 1000.0 + 0.5));
  }();
  return value;
}

std::shared_ptr<Transport> NewTransport(TransportOptions options) {
  return std::make_shared<CurlTransport>(options);
}

}  // namespace tessary::http
