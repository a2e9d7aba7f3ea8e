// An app's logs: what happened to the app (logins, finished deployments, function runs), listed
// newest first with the service's filters, and a test hook that appends any entry.
//
// Storage contract, shared with every part of the emulator that writes logs: the entries of an
// app live in state_["logs"][app_id], a JSON array of objects shaped exactly like the service's
// log entry record on the wire (members "messages", "type", "started", "completed",
// "mem_time_usage", "error", "error_code", "auth_event" {"failed", "type", "provider"},
// "event_subscription_id", "event_subscription_name", "function_id", "function_name",
// "incoming_webhook_id", "incoming_webhook_name", "log_forwarder_name", "endpoint_route"; times
// as RFC 3339 texts), appended in the order things happened, with mu_ held. Members that do not
// apply may be left out. appendLog does this and keeps the list bounded.
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <set>
#include <sstream>

#include "common.h"
#include "server.h"

namespace emulator {

namespace {

// Entries an app keeps; older ones are dropped, so that a client logging in in a loop cannot
// grow the state without end.
constexpr std::size_t kMaxLogEntries = 1000;
// Entries one answer holds, the newest ones.
constexpr std::size_t kMaxLogsPerAnswer = 100;

// `seconds` since the epoch as RFC 3339 in UTC with milliseconds.
std::string rfc3339(double seconds) {
  auto ms = static_cast<std::int64_t>(std::floor(seconds * 1000));
  std::time_t whole = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&whole, &tm);
  char buf[96];  // room for any year the compiler can imagine, so nothing is cut
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
  return buf;
}

bool readDigits(const std::string& s, std::size_t& pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[pos + i]))) return false;
    out = out * 10 + (s[pos + i] - '0');
  }
  pos += n;
  return true;
}

// Nanoseconds since the epoch of an RFC 3339 time ("Z" or ±hh:mm, any fraction); nullopt when
// `s` is not one.
std::optional<std::int64_t> parseTime(const std::string& s) {
  int y, mo, d, h, mi, sec;
  std::size_t pos = 0;
  auto at = [&](char c) { return pos < s.size() && s[pos] == c ? (++pos, true) : false; };
  if (!readDigits(s, pos, 4, y) || !at('-') || !readDigits(s, pos, 2, mo) || !at('-') ||
      !readDigits(s, pos, 2, d) || !at('T') || !readDigits(s, pos, 2, h) || !at(':') ||
      !readDigits(s, pos, 2, mi) || !at(':') || !readDigits(s, pos, 2, sec)) {
    return std::nullopt;
  }
  std::int64_t nanos = 0;
  if (at('.')) {
    std::int64_t scale = 100000000;
    std::size_t start = pos;
    while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) {
      nanos += (s[pos++] - '0') * scale;
      scale /= 10;
    }
    if (pos == start) return std::nullopt;
  }
  int offset = 0;
  if (!at('Z')) {
    if (pos >= s.size() || (s[pos] != '+' && s[pos] != '-')) return std::nullopt;
    int sign = s[pos++] == '-' ? -1 : 1, oh, om;
    if (!readDigits(s, pos, 2, oh) || !at(':') || !readDigits(s, pos, 2, om)) return std::nullopt;
    offset = sign * (oh * 3600 + om * 60);
  }
  if (pos != s.size() || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 60)
    return std::nullopt;
  using namespace std::chrono;
  sys_days day = year{y} / month{static_cast<unsigned>(mo)} / std::chrono::day{static_cast<unsigned>(d)};
  std::int64_t secs = day.time_since_epoch().count() * 86400LL + h * 3600LL + mi * 60LL + sec - offset;
  // Nanoseconds since 1970 reach only about 292 years either way; a time beyond that is refused.
  std::int64_t ns = 0;
  if (__builtin_mul_overflow(secs, std::int64_t{1000000000}, &ns) || __builtin_add_overflow(ns, nanos, &ns))
    return std::nullopt;
  return ns;
}

}  // namespace

void Server::appendLog(const std::string& app_id, json entry) {
  json& logs = state_["logs"];
  if (!logs.is_object()) logs = json::object();
  json& list = logs[app_id];
  if (!list.is_array()) list = json::array();
  list.push_back(std::move(entry));
  if (list.size() > kMaxLogEntries)
    list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(list.size() - kMaxLogEntries));
}

void Server::logDeployment(const json& d) {
  std::string status = str(d, "status");
  json entry{{"messages", json::array({"deployment \"" + str(d, "name") + "\" " + status})},
             {"type", "PUSH"},
             {"started", rfc3339(d.value("deployed_at", now()))},
             {"completed", rfc3339(now())}};
  if (status == "failed") {
    entry["error"] = str(d, "status_error_message");
    entry["error_code"] = "DeploymentFailed";
  }
  appendLog(str(d, "app_id"), std::move(entry));
}

void Server::logLogin(const Account& acct, const std::string& provider) {
  std::string at = rfc3339(now());
  for (const auto& app : state_["apps"]) {
    if (!canSeeGroup(acct, str(app, "group_id"))) continue;
    appendLog(str(app, "_id"),
              json{{"messages", json::array({"admin login"})},
                   {"type", "AUTH"},
                   {"started", at},
                   {"completed", at},
                   {"auth_event", json{{"failed", false}, {"type", "login"}, {"provider", provider}}}});
  }
}

void Server::logsRoutes(const std::string& app) {
  // ?type=A,B&errors_only=true&start_date=&end_date= : the newest matching entries first.
  http_->Get(app + "/logs", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu_);
    json* a = accessibleApp(req, res);
    if (a == nullptr) return;
    std::set<std::string> types;
    if (req.has_param("type")) {
      std::stringstream in(req.get_param_value("type"));
      for (std::string t; std::getline(in, t, ',');) {
        if (!t.empty()) types.insert(t);
      }
    }
    bool errors_only = req.get_param_value("errors_only") == "true";
    std::optional<std::int64_t> start, end;
    for (auto [name, bound] : {std::pair{"start_date", &start}, std::pair{"end_date", &end}}) {
      if (!req.has_param(name)) continue;
      *bound = parseTime(req.get_param_value(name));
      if (!*bound)
        return sendError(res, 400, "InvalidParameter", std::string(name) + " must be an RFC 3339 time");
    }
    json out = json::array();
    const json* list = nullptr;
    if (state_.contains("logs") && state_["logs"].is_object()) {
      auto it = state_["logs"].find(str(*a, "_id"));
      if (it != state_["logs"].end() && it->is_array()) list = &*it;
    }
    if (list != nullptr) {
      std::vector<std::pair<std::int64_t, const json*>> kept;
      for (const auto& e : *list) {
        if (!e.is_object()) continue;
        if (!types.empty() && !types.contains(str(e, "type"))) continue;
        if (errors_only && str(e, "error").empty()) continue;
        std::int64_t started = parseTime(str(e, "started")).value_or(0);
        if ((start && started < *start) || (end && started > *end)) continue;
        kept.emplace_back(started, &e);
      }
      std::stable_sort(kept.begin(), kept.end(),
                       [](const auto& x, const auto& y) { return x.first > y.first; });
      for (std::size_t i = 0; i < kept.size() && i < kMaxLogsPerAnswer; ++i) out.push_back(*kept[i].second);
    }
    sendJSON(res, 200, json{{"logs", out}});
  });

  if (options_.test_hooks) {
    // {"app_id", "entries": [...]}: appends the entries as they are; "started" defaults to now,
    // "completed" to "started" and "messages" to [].
    http_->Post("/__emulator/logs", [this](const httplib::Request& req, httplib::Response& res) {
      auto body = bodyObject(req, res);
      if (!body) return;
      std::string app_id = str(*body, "app_id");
      json entries = body->value("entries", json());
      if (!entries.is_array() ||
          !std::all_of(entries.begin(), entries.end(), [](const json& e) { return e.is_object(); })) {
        return sendError(res, 400, "BadRequest", "\"entries\" must be a list of objects");
      }
      std::lock_guard lock(mu_);
      bool known = false;
      for (const auto& x : state_["apps"]) known = known || str(x, "_id") == app_id;
      if (!known) return sendError(res, 404, "AppNotFound", "app not found");
      for (json e : entries) {
        if (!e.contains("started")) e["started"] = rfc3339(now());
        if (!e.contains("completed")) e["completed"] = e["started"];
        if (!e.contains("messages")) e["messages"] = json::array();
        appendLog(app_id, std::move(e));
      }
      save();
      sendJSON(res, 200, json::object());
    });
  }
}

}  // namespace emulator
