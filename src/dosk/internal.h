#pragma once
// Helpers shared by the endpoint files of the admin client; not part of its interface.
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"
#include "http/client.h"

namespace tessary::dosk::detail {

// "/api/admin/v3.0/groups/<g>/apps/<a>", the prefix of every per-app endpoint.
std::string appPath(std::string_view g, std::string_view a);

// Fails with the unexpected-status error unless the response has the one expected status.
Result<void> ExpectStatus(const http::Response& resp, int want, std::string_view action);

// For operations whose answer carries nothing: the one expected status, then the body drained
// so that the connection is left fit for reuse.
Result<void> ExpectNoContent(Result<http::Response> resp, int want, std::string_view action);

// As deep as the configuration reader goes; deeper documents are refused rather than risking the
// stack in the recursive copies and comparisons made of them later.
inline constexpr int kMaxJSONDepth = 1000;

// Reads the whole body (at most http::kMaxJSONBody) and parses it as JSON.
Result<nlohmann::json> ReadJSON(http::Response& resp);
// Parses JSON, refusing documents nested deeper than 1000 levels.
Result<nlohmann::json> ParseJSON(std::string_view text);

// The answer of an operation that returns a record: the one expected status, then the body read
// as JSON (see ReadJSON).
Result<nlohmann::json> ExpectJSON(Result<http::Response> resp, int want, std::string_view action);

// As ExpectJSON, then the document decoded with `decode` (a function of the JSON giving a
// Result of the record).
template <class F>
std::invoke_result_t<F&, const nlohmann::json&> ExpectDecoded(Result<http::Response> resp, int want,
                                                              std::string_view action, F decode) {
  Result<nlohmann::json> j = ExpectJSON(std::move(resp), want, action);
  if (!j) return tessary::Fail(j.error());
  return decode(*j);
}

// Fails unless `token` could be a token the service issued: not empty, at most 16 KiB, without a
// line break or a NUL byte. `what` names it in the message ("access token").
Result<void> CheckToken(std::string_view token, std::string_view what);

// Reads JSON members into record fields the way the service's records are read: a missing or
// null member leaves the field as it is, a member of the wrong type is an error.
class Reader {
 public:
  explicit Reader(const nlohmann::json& j, std::string_view what);
  // False when `j` was neither an object nor null.
  bool ok() const { return !err_; }
  Result<void> Done() const;

  void Str(std::string_view key, std::string& out);
  void Bool(std::string_view key, bool& out);
  void Int64(std::string_view key, std::int64_t& out);
  void Strings(std::string_view key, std::vector<std::string>& out);
  void Any(std::string_view key, nlohmann::json& out);
  // Present (even when null) and not null.
  bool Has(std::string_view key) const;
  const nlohmann::json* Get(std::string_view key) const;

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

// Calls `each` with every element of the JSON array `text`, in order, building only that element
// as a tree; null is an empty array. Stops at the first error, of the text or of `each`; the
// errors are ParseJSON's and DecodeList's.
Result<void> ForEachElement(std::string_view text,
                            const std::function<Result<void>(const nlohmann::json&)>& each);

// Reads a listing's body and decodes it as DecodeList does, one element at a time (see
// ForEachElement): the answer is held as text and as records, never as a whole tree.
template <class T, class F>
Result<std::vector<T>> ReadList(http::Response& resp, F decode) {
  Result<std::string> body = resp.ReadBody(http::kMaxJSONBody);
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

// The answer of a listing: the one expected status, then the body decoded as ReadList does.
template <class T, class F>
Result<std::vector<T>> ExpectList(Result<http::Response> resp, int want, std::string_view action, F decode) {
  if (!resp) return tessary::Fail(resp.error());
  if (auto s = ExpectStatus(*resp, want, action); !s) return tessary::Fail(s.error());
  return ReadList<T>(*resp, decode);
}

// Decodes a JSON array of T.
template <class T, class F>
Result<std::vector<T>> DecodeList(const nlohmann::json& j, F decode) {
  std::vector<T> out;
  if (j.is_null()) return out;
  if (!j.is_array()) return tessary::Fail(Error("cannot decode response: expected an array"));
  for (const auto& e : j) {
    Result<T> r = decode(e);
    if (!r) return tessary::Fail(r.error());
    out.push_back(std::move(*r));
  }
  return out;
}

}  // namespace tessary::dosk::detail
