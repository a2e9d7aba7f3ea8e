#pragma once
// A loopback HTTP server that answers exactly what a test scripts and records every request.
//
//   tessary::testing::ScriptedServer server;
//   server.Expect("GET", "/api/x", {.status = 200, .body = R"({"a":1})"});
//   ... point the client at server.URL() ...
//   EXPECT_EQ(server.Requests().size(), 1u);
//
// Answers come, in this order of preference, from a handler registered for the method and path,
// then from the queue of expected exchanges (answered in order), then from the fallback handler.
// A request that none of them answers, or that does not match the next expected exchange, gets
// status 599 and is listed in Failures().
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace tessary::testing {

struct RecordedRequest {
  std::string method;
  std::string path;    // without the query
  std::string target;  // path and query exactly as sent
  std::string query;   // raw query, without '?'
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first value of a header (name compared without case), or "".
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
  // A decoded query parameter, or "".
  std::string Param(std::string_view key) const;
};

struct ScriptedResponse {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  // Waits this long before answering (ends early when the server stops).
  std::chrono::milliseconds delay{0};
};

using Handler = std::function<ScriptedResponse(const RecordedRequest&)>;

// A loopback address where nothing listens. The port of a server that was just stopped is no
// such place: under a parallel ctest run the next test's server may be handed it at once, and
// port 1 is one that no test binds.
inline constexpr const char* kNothingListensURL = "http://127.0.0.1:1";

class ScriptedServer {
 public:
  // Listens on 127.0.0.1 at a free port and serves from its own thread.
  ScriptedServer();
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  int Port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string URL() const;

  // Queues one exchange: the next request must have this method and path (empty means any).
  void Expect(std::string method, std::string path, ScriptedResponse response);
  // Queues an answer to whatever request comes next.
  void Enqueue(ScriptedResponse response) { Expect("", "", std::move(response)); }
  // Answers every request with this method and path (query ignored).
  void Handle(std::string method, std::string path, Handler handler);
  // Answers requests that nothing else answers.
  void SetFallback(Handler handler);

  std::vector<RecordedRequest> Requests() const;
  // Expected exchanges not yet consumed.
  std::size_t Pending() const;
  // Requests that matched nothing, or did not match the next expected exchange.
  std::vector<std::string> Failures() const;

  void Stop();

 private:
  struct Expected {
    std::string method, path;
    ScriptedResponse response;
  };
  ScriptedResponse Answer(const RecordedRequest& req);
  void Wait(std::chrono::milliseconds d);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::condition_variable stopped_cv_;
  bool stopped_ = false;
  std::deque<Expected> queue_;
  std::map<std::pair<std::string, std::string>, Handler> handlers_;
  Handler fallback_;
  std::vector<RecordedRequest> requests_;
  std::vector<std::string> failures_;
};

}  // namespace tessary::testing
