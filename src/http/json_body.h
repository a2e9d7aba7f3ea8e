#pragma once
// The one checked reader of JSON answers, shared by the admin client and the cloud platform
// client. Nothing here throws: a text that is not JSON, a document nested too deep and a member
// of the wrong type are errors with the program's own messages, never a library's exception
// text.
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "http/client.h"

namespace tessary::http {

// As deep as the configuration reader goes; deeper documents are refused rather than risking the
// stack in the recursive copies and comparisons made of them later.
inline constexpr int kMaxJSONDepth = 1000;

// Parses JSON, refusing documents nested deeper than kMaxJSONDepth levels.
Result<nlohmann::json> ParseJSON(std::string_view text);

// Reads the whole body (at most kMaxJSONBody) and parses it as ParseJSON does.
Result<nlohmann::json> ReadJSON(Response& resp);

// Calls `each` with every element of the JSON array `text`, in order, building only that element
// as a tree; null is an empty array. Stops at the first error, of the text or of `each`; the
// errors of the text are ParseJSON's, and "cannot decode response: expected an array".
Result<void> ForEachElement(std::string_view text,
                            const std::function<Result<void>(const nlohmann::json&)>& each);

// Reads a listing's body (at most kMaxJSONBody) and decodes it one element at a time (see
// ForEachElement) with `decode`, a function of the JSON giving a Result of T: the answer is held
// as text and as records, never as a whole tree.
template <class T, class F>
Result<std::vector<T>> ReadList(Response& resp, F decode) {
  Result<std::string> body = resp.ReadBody(kMaxJSONBody);
  if (!body) return tessary::Fail(body.error());
  std::vector<T> out;
  auto done = ForEachElement(*body, [&](const nlohmann::json& e) -> Result<void> {
    Result<T> r = decode(e);
    if (!r) return tessary::Fail(r.error());
    out.push_back(std::move(*r));
    return {};
  });
  if (!done) return tessary::Fail(done.error());
  return out;
}

// Reads JSON members into record fields the way the services' records are read: a missing or
// null member leaves the field as it is, a member of the wrong type is an error. The first error
// is kept; `what` names the record in it ("failed to decode app: member "name" is not a string").
class RecordReader {
 public:
  explicit RecordReader(const nlohmann::json& j, std::string_view what);
  // The first error, or success.
  Result<void> Done() const;

  void Str(std::string_view key, std::string& out);
  void Bool(std::string_view key, bool& out);
  void Int64(std::string_view key, std::int64_t& out);
  void Strings(std::string_view key, std::vector<std::string>& out);
  void Any(std::string_view key, nlohmann::json& out);
  // Present (even when null) and not null.
  bool Has(std::string_view key) const;
  const nlohmann::json* Get(std::string_view key) const;

  // The member as a list, each element decoded with `decode` (a function of the JSON giving a
  // Result of T).
  template <class T, class F>
  void List(std::string_view key, std::vector<T>& out, F decode) {
    const nlohmann::json* v = Get(key);
    if (v == nullptr || err_) return;
    if (!v->is_array()) return setErr(key, "array");
    out.clear();
    for (const auto& e : *v) {
      Result<T> r = decode(e);
      if (!r) {
        err_ = r.error();
        return;
      }
      out.push_back(std::move(*r));
    }
  }
  void SetError(Error e) {
    if (!err_) err_ = std::move(e);
  }

 private:
  void setErr(std::string_view key, std::string_view want);
  const nlohmann::json& j_;
  std::string what_;
  std::optional<Error> err_;
};

}  // namespace tessary::http
