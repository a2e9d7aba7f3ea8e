#pragma once
// Small helpers every part of the emulator's service uses: time, ids, JSON bodies and answers.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace emulator {

using json = nlohmann::json;

// Request bodies larger than this are refused (413) and never kept: httplib reads past the rest
// of a POST, PUT or PATCH body, the listener closes the connection of a GET instead.
constexpr std::size_t kMaxBodyBytes = 64u << 20;
// JSON nested deeper than this is refused: writing and comparing documents recurse once per
// level, so a hostile body must not reach them.
constexpr int kMaxJSONDepth = 1000;

double now();
std::string objectID();

void sendJSON(httplib::Response& res, int status, const json& body);
void sendError(httplib::Response& res, int status, const std::string& code, const std::string& message);
// Replaces an answer already made, headers included: its length and type are the error's.
void replaceWithError(httplib::Response& res, int status, const std::string& code,
                      const std::string& message);

// True when `text` opens more than kMaxJSONDepth arrays and objects at once.
bool NestedTooDeep(std::string_view text);
// The JSON value of `text`, or nullopt when it is not JSON or nested too deeply.
std::optional<json> ParseJSON(std::string_view text);
// Parses a request body that must be a JSON object; answers 400 and returns nullopt otherwise.
std::optional<json> bodyObject(const httplib::Request& req, httplib::Response& res);

// The parameter `key` of a header value such as `form-data; name="meta"` or
// `multipart/mixed; boundary=abc`, or "" when it has none.
std::string HeaderParam(const std::string& value, const std::string& key);

struct MultipartPart {
  std::string name, filename;  // of its Content-Disposition
  std::string body;
};
// The parts of a multipart body; nullopt when it is not well formed or has more than `max_parts`.
std::optional<std::vector<MultipartPart>> ParseMultipart(const std::string& body, const std::string& boundary,
                                                         std::size_t max_parts);

// The text member `key` of `j`, or "" when it is absent or not a text.
std::string str(const json& j, const char* key);

}  // namespace emulator
