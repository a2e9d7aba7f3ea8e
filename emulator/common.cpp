#include "common.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include <httplib.h>

#include "digest.h"

namespace emulator {

double now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string objectID() {
  char ts[9];
  std::snprintf(ts, sizeof ts, "%08x", static_cast<unsigned>(std::time(nullptr)));
  return std::string(ts) + RandomHex(8);
}

void sendJSON(httplib::Response& res, int status, const json& body) {
  res.status = status;
  // Texts stored from earlier bodies are valid UTF-8; replacing keeps a bad byte from ending the
  // answer with an exception all the same.
  res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

void sendError(httplib::Response& res, int status, const std::string& code, const std::string& message) {
  sendJSON(res, status, json{{"error", message}, {"error_code", code}});
}

bool NestedTooDeep(std::string_view text) {
  int depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJSONDepth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

std::optional<json> ParseJSON(std::string_view text) {
  if (NestedTooDeep(text)) return std::nullopt;
  json j = json::parse(text.begin(), text.end(), nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

std::optional<json> bodyObject(const httplib::Request& req, httplib::Response& res) {
  if (NestedTooDeep(req.body)) {
    sendError(res, 400, "BadRequest", "request body is nested too deeply");
    return std::nullopt;
  }
  auto j = ParseJSON(req.body);
  if (!j || !j->is_object()) {
    sendError(res, 400, "BadRequest", "request body must be a JSON object");
    return std::nullopt;
  }
  return j;
}

std::string str(const json& j, const char* key) {
  if (!j.is_object()) return "";
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

}  // namespace emulator
