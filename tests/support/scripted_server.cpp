#include "support/scripted_server.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace tessary::testing {

namespace {

bool EqualFold(std::string_view a, std::string_view b) {
  // Lengths must match first, then bytes are compared after tolower, so "Content-Type" equals
  // "content-type".
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The cast keeps bytes above 127 from reaching tolower as negative values.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::string RecordedRequest::Header(std::string_view name) const {
  // The first match in recorded order wins; an absent header and an empty one both give "".
  for (const auto& [k, v] : headers) {
    if (EqualFold(k, name)) return v;
  }
  return "";
}

bool RecordedRequest::HasHeader(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& kv) { return EqualFold(kv.first, name); });
}

std::string RecordedRequest::Param(std::string_view key) const {
  httplib::Params params;
  // The raw query is parsed again on every call, with httplib's own query decoder.
  httplib::detail::parse_query_text(query, params);
  auto it = params.find(std::string(key));
  return it == params.end() ? "" : it->second;
}

ScriptedServer::ScriptedServer() : server_(std::make_unique<httplib::Server>()) {
  auto serve = [this](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest rec;
    rec.method = req.method;
    rec.path = req.path;
    rec.target = req.target;
    auto q = req.target.find('?');
    // query stays empty when there is no '?'; for target "/a?x=1" it becomes "x=1".
    if (q != std::string::npos) rec.query = req.target.substr(q + 1);
    for (const auto& [k, v] : req.headers) {
      // httplib adds these for its own bookkeeping; they were not sent by the client.
      if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
      rec.headers.emplace_back(k, v);
    }
    rec.body = req.body;
    ScriptedResponse answer = Answer(rec);
    // The sleep happens outside mu_, on the connection's own thread, and Stop cuts it short.
    if (answer.delay.count() > 0) Wait(answer.delay);
    res.status = answer.status;
    for (const auto& [k, v] : answer.headers) res.set_header(k, v);
    // With both body and content type empty no content is set, so the reply carries only the
    // status and headers.
    if (!answer.body.empty() || !answer.content_type.empty())
      res.set_content(answer.body, answer.content_type);
  };
  // The ".*" pattern matches every path, so for these six methods every request reaches serve;
  // other methods get no route here.
  for (const char* m : {"GET", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"}) {
    std::string method = m;
    if (method == "GET") server_->Get(".*", serve);
    if (method == "POST") server_->Post(".*", serve);
    if (method == "PUT") server_->Put(".*", serve);
    if (method == "PATCH") server_->Patch(".*", serve);
    if (method == "DELETE") server_->Delete(".*", serve);
    if (method == "OPTIONS") server_->Options(".*", serve);
  }
  // Without this, a reused connection stalls on Nagle's algorithm against delayed ACKs.
  server_->set_tcp_nodelay(true);
  port_ = server_->bind_to_any_port("127.0.0.1");
  // A non-positive port means binding failed, and the constructor throws rather than hand out a
  // server with no port.
  if (port_ <= 0) throw std::runtime_error("scripted server: cannot bind 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() is a no-op until the accept loop runs, so wait for it before handing out the server.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ScriptedServer::~ScriptedServer() { Stop(); }

void ScriptedServer::Stop() {
  {
    std::lock_guard lock(mu_);
    // stopped_ is set under mu_ before notifying, so a Wait that checks its predicate cannot miss
    // the wake-up.
    stopped_ = true;
  }
  stopped_cv_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string ScriptedServer::URL() const { return "http://127.0.0.1:" + std::to_string(port_); }

void ScriptedServer::Expect(std::string method, std::string path, ScriptedResponse response) {
  std::lock_guard lock(mu_);
  queue_.push_back({std::move(method), std::move(path), std::move(response)});
}

void ScriptedServer::Handle(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(mu_);
  handlers_[{std::move(method), std::move(path)}] = std::move(handler);
}

void ScriptedServer::SetFallback(Handler handler) {
  std::lock_guard lock(mu_);
  fallback_ = std::move(handler);
}

std::vector<RecordedRequest> ScriptedServer::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::size_t ScriptedServer::Pending() const {
  std::lock_guard lock(mu_);
  return queue_.size();
}

std::vector<std::string> ScriptedServer::Failures() const {
  std::lock_guard lock(mu_);
  return failures_;
}

ScriptedResponse ScriptedServer::Answer(const RecordedRequest& req) {
  Handler handler;
  {
    std::lock_guard lock(mu_);
    requests_.push_back(req);
    // A route handler wins even while expectations are queued, and it leaves the queue untouched.
    if (auto it = handlers_.find({req.method, req.path}); it != handlers_.end()) {
      handler = it->second;
    } else if (!queue_.empty()) {
      // The expectation is popped whether it matches or not, so one wrong request also shifts
      // every later expectation by one.
      Expected next = std::move(queue_.front());
      queue_.pop_front();
      bool method_ok = next.method.empty() || next.method == req.method;
      bool path_ok = next.path.empty() || next.path == req.path;
      if (method_ok && path_ok) return next.response;
      std::string failure =
          "expected " + next.method + " " + next.path + ", got " + req.method + " " + req.path;
      failures_.push_back(failure);
      return {.status = 599, .body = failure, .content_type = "text/plain", .headers = {}};
    } else if (fallback_) {
      handler = fallback_;
    } else {
      std::string failure = "unexpected " + req.method + " " + req.target;
      failures_.push_back(failure);
      return {.status = 599, .body = failure, .content_type = "text/plain", .headers = {}};
    }
  }
  // handler is a copy taken under the lock and called after the lock is released, so it may be
  // slow or call Expect, Requests or Failures without deadlocking.
  return handler(req);
}

void ScriptedServer::Wait(std::chrono::milliseconds d) {
  std::unique_lock lock(mu_);
  // The wait returns after d, or as soon as stopped_ is true; the predicate also covers a Stop
  // that happened before the wait began.
  stopped_cv_.wait_for(lock, d, [this] { return stopped_; });
}

}  // namespace tessary::testing
