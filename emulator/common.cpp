/*
 * Shared helpers for the emulator's HTTP handlers: wall-clock time, new object ids, JSON answers
 * and errors, and request-body parsing. JSON text passes NestedTooDeep before the parser, so
 * ParseJSON and bodyObject refuse deep nesting up front. ParseMultipart splits multipart bodies
 * and takes each part's name and filename from its Content-Disposition header through HeaderParam.
 */
#include "common.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "digest.h"

namespace emulator {

// Seconds since the epoch as a double, so fractions of a second are kept.
double now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string objectID() {
  char ts[9];
  // The current Unix time as eight zero-padded lowercase hex digits, followed by random hex.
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

void replaceWithError(httplib::Response& res, int status, const std::string& code,
                      const std::string& message) {
  // A Content-Length left from the replaced answer would announce the wrong number of bytes, and
  // the surplus or missing ones would shift every later answer on a kept-alive connection.
  for (const char* name :
       {"Content-Length", "Content-Type", "Content-Disposition", "Content-Encoding", "Content-Range"}) {
    auto [from, to] = res.headers.equal_range(name);
    res.headers.erase(from, to);
  }
  sendError(res, status, code, message);
  // Announces exactly the bytes of the new error body.
  res.set_header("Content-Length", std::to_string(res.body.size()));
}

// Reads one parameter after the first ';', lowercasing each name before comparing, so key must be
// lowercase. For key filename and 'form-data; name="f"; filename="a.zip"' it returns a.zip; an
// absent key gives "".
std::string HeaderParam(const std::string& value, const std::string& key) {
  std::size_t pos = value.find(';');
  while (pos != std::string::npos) {
    std::size_t start = value.find_first_not_of(" \t", pos + 1);
    if (start == std::string::npos) break;
    std::size_t eq = value.find('=', start);
    std::size_t next = value.find(';', start);
    if (eq != std::string::npos && (next == std::string::npos || eq < next)) {
      std::string name = value.substr(start, eq - start);
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      if (name == key) {
        // A quoted value runs to the next quote with no escape handling; an unclosed quote gives
        // "".
        if (value.compare(eq + 1, 1, "\"") == 0) {
          std::size_t close = value.find('"', eq + 2);
          return close == std::string::npos ? "" : value.substr(eq + 2, close - eq - 2);
        }
        std::string v = value.substr(eq + 1, next == std::string::npos ? std::string::npos : next - eq - 1);
        // An unquoted value ends at the next ';' with trailing blanks trimmed: 'name=file ;' gives
        // file.
        return v.substr(0, v.find_last_not_of(" \t") + 1);
      }
    }
    pos = next;
  }
  return "";
}

// Returns nullopt when a delimiter, a part's header end or its closing delimiter is missing, or a
// further part would exceed max_parts.
std::optional<std::vector<MultipartPart>> ParseMultipart(const std::string& body, const std::string& boundary,
                                                         std::size_t max_parts) {
  const std::string delim = "--" + boundary;
  std::vector<MultipartPart> parts;
  std::size_t pos = body.find(delim);
  if (pos == std::string::npos) return std::nullopt;
  pos += delim.size();
  while (true) {
    // A delimiter followed by '--' ends the body; zero parts is a valid result.
    if (body.compare(pos, 2, "--") == 0) return parts;
    if (parts.size() >= max_parts) return std::nullopt;
    if (body.compare(pos, 2, "\r\n") != 0) return std::nullopt;
    // pos is at the line break ending the delimiter line; the headers end at the first empty line.
    std::size_t headers_end = body.find("\r\n\r\n", pos);
    if (headers_end == std::string::npos) return std::nullopt;
    MultipartPart part;
    std::size_t line = pos + 2;
    // Includes the last header line, whose CRLF begins the empty line at headers_end.
    while (line < headers_end + 2) {
      std::size_t eol = body.find("\r\n", line);
      std::string header = body.substr(line, eol - line);
      line = eol + 2;
      auto colon = header.find(':');
      if (colon == std::string::npos) continue;
      std::string key = header.substr(0, colon);
      std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
      std::string value = header.substr(colon + 1);
      if (key == "content-disposition") {
        part.name = HeaderParam(value, "name");
        part.filename = HeaderParam(value, "filename");
      }
    }
    std::size_t start = headers_end + 4;
    // The CRLF before the next delimiter belongs to the delimiter, not the part body.
    std::size_t next = body.find("\r\n" + delim, start);
    if (next == std::string::npos) return std::nullopt;
    part.body = body.substr(start, next - start);
    parts.push_back(std::move(part));
    pos = next + 2 + delim.size();
  }
}

// Counts brackets outside string literals, skipping escaped characters, and stops once depth
// exceeds kMaxJSONDepth; it does not validate the JSON.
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
  // With exceptions off, bad JSON yields a discarded value instead of throwing.
  json j = json::parse(text.begin(), text.end(), nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

std::optional<json> bodyObject(const httplib::Request& req, httplib::Response& res) {
  // Checked here too so deep nesting gets its own message.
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

// Empty for a non-object, a missing key or a non-string member.
std::string str(const json& j, const char* key) {
  if (!j.is_object()) return "";
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

}  // namespace emulator
