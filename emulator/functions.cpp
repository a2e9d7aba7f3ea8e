// Functions and the debug runner. The functions are those of the app's deployed configuration.
// The runner does not run JavaScript: it answers with what it was asked to run (function or
// source, the arguments or call text, and who it ran as) and records one log entry per run, so
// that a client can be checked for what it sends and shows.
#include <httplib.h>

#include <cmath>
#include <cstdint>
#include <ctime>

#include "common.h"
#include "digest.h"
#include "server.h"

namespace emulator {

namespace {

// `t` (Unix seconds) as RFC 3339 in UTC with milliseconds.
std::string rfc3339(double t) {
  auto secs = static_cast<std::time_t>(std::floor(t));
  int millis = static_cast<int>((t - std::floor(t)) * 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[96];  // room for any year the compiler can imagine, so nothing is cut
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
  return buf;
}

// A function's ID: the stored one, else one derived from the app and the name, so that it stays
// the same from one listing to the next.
std::string functionID(const std::string& app_id, const json& fn) {
  std::string id = str(fn, "_id");
  return id.empty() ? SHA256Hex(app_id + "/" + str(fn, "name")).substr(0, 24) : id;
}

// A log entry of a function run, with every member of the service's log record.
json runLogEntry(const json& messages, const std::string& function_id, const std::string& function_name,
                 double started, const std::string& error) {
  return json{{"messages", messages},
              {"type", "FUNCTION"},
              {"started", rfc3339(started)},
              {"completed", rfc3339(now())},
              {"mem_time_usage", 0},
              {"error", error},
              {"error_code", error.empty() ? "" : "FunctionExecutionError"},
              {"auth_event", json{{"failed", false}, {"type", ""}, {"provider", ""}}},
              {"event_subscription_id", ""},
              {"event_subscription_name", ""},
              {"function_id", function_id},
              {"function_name", function_name},
              {"incoming_webhook_id", ""},
              {"incoming_webhook_name", ""},
              {"log_forwarder_name", ""},
              {"endpoint_route", ""}};
}

}  // namespace

void Server::functionsRoutes(const std::string& app) {
  http_->Get(app + "/functions", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu_);
    json* a = accessibleApp(req, res);
    if (a == nullptr) return;
    std::string app_id = str(*a, "_id");
    // Functions carry no time of their own: the newest successful deployment stands for it.
    std::int64_t deployed = a->value("last_modified", static_cast<std::int64_t>(0));
    for (const auto& d : state_["deployments"]) {
      if (str(d, "app_id") == app_id && str(d, "status") == "successful") {
        deployed = std::max(deployed, d.value("deployed_at", static_cast<std::int64_t>(0)));
      }
    }
    json out = json::array();
    for (const auto& fn : appConfig(*a).value("functions", json::array())) {
      if (!fn.is_object()) continue;
      std::int64_t modified = fn.contains("last_modified") && fn["last_modified"].is_number_integer()
                                  ? fn["last_modified"].get<std::int64_t>()
                                  : deployed;
      out.push_back(
          json{{"_id", functionID(app_id, fn)}, {"name", str(fn, "name")}, {"last_modified", modified}});
    }
    sendJSON(res, 200, out);
  });

  // Both runners: who the run is for, the answer and the log entry. `run` fills the result and
  // the logs given the source it ran; it returns the function's ID and name for the log entry.
  auto debugRun = [this](bool from_source) {
    return [this, from_source](const httplib::Request& req, httplib::Response& res) {
      double started = now();
      auto body = bodyObject(req, res);
      if (!body) return;
      std::lock_guard lock(mu_);
      json* a = accessibleApp(req, res);
      if (a == nullptr) return;
      std::string app_id = str(*a, "_id");
      std::string user_id = req.get_param_value("user_id");
      if (user_id.empty() && req.get_param_value("run_as_system") != "true") {
        return sendError(res, 400, "InvalidParameter", "either user_id or run_as_system=true is required");
      }
      if (!user_id.empty()) {
        bool known = false;
        for (const auto& u : appUsers(app_id)) known = known || str(u, "_id") == user_id;
        if (!known) return sendError(res, 404, "UserNotFound", "user not found");
      }
      json result{{"run_as", user_id.empty() ? json("system") : json(user_id)}};
      std::string source, fn_id, fn_name;
      if (from_source) {
        source = str(*body, "source");
        std::string eval = str(*body, "eval_source");
        if (source.empty() || eval.empty()) {
          return sendError(res, 400, "InvalidParameter", "source and eval_source are required");
        }
        const json* draft = findDraft(app_id, "");
        result["eval_source"] = eval;
        result["draft_id"] = draft == nullptr ? json() : json(str(*draft, "_id"));
        fn_name = "__source__";
      } else {
        fn_name = str(*body, "name");
        json args = body->value("arguments", json::array());
        if (!args.is_array()) return sendError(res, 400, "InvalidParameter", "arguments must be a list");
        const json functions = appConfig(*a).value("functions", json::array());
        const json* fn = nullptr;
        for (const auto& f : functions) {
          if (f.is_object() && str(f, "name") == fn_name) fn = &f;
        }
        if (fn == nullptr)
          return sendError(res, 404, "FunctionNotFound", "function not found: '" + fn_name + "'");
        source = str(*fn, "source");
        fn_id = functionID(app_id, *fn);
        result["name"] = fn_name;
        result["arguments"] = args;
      }
      json logs =
          json::array({from_source ? "evaluated " + str(*body, "eval_source")
                                   : "ran " + fn_name + " with " +
                                         std::to_string(result["arguments"].size()) + " argument(s)"});
      json answer{{"result", result}, {"logs", logs}, {"stats", json{{"execution_time", "1ms"}}}};
      // A source that throws stands for a failed run: its error goes to the error logs.
      std::string error;
      if (source.find("throw") != std::string::npos) {
        error = "the function threw an error";
        answer["error_logs"] = json::array({error});
      }
      appendLog(app_id, runLogEntry(logs, fn_id, fn_name, started, error));
      save();
      sendJSON(res, 200, answer);
    };
  };
  http_->Post(app + "/debug/execute_function", debugRun(false));
  http_->Post(app + "/debug/execute_function_source", debugRun(true));
}

}  // namespace emulator
