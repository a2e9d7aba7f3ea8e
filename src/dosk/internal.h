#pragma once
// Helpers shared by the endpoint files of the admin client; not part of its interface.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"
#include "http/client.h"
#include "http/json_body.h"

namespace tessary::dosk::detail {

// "/api/admin/v3.0/groups/<g>/apps/<a>", the prefix of every per-app endpoint.
std::string appPath(std::string_view g, std::string_view a);

// Fails with the unexpected-status error unless the response has the one expected status.
Result<void> ExpectStatus(const http::Response& resp, int want, std::string_view action);

// For operations whose answer carries nothing: the one expected status, then the body drained
// so that the connection is left fit for reuse.
Result<void> ExpectNoContent(Result<http::Response> resp, int want, std::string_view action);

// The answer of an operation that returns a record: the one expected status, then the body read
// as JSON (see http::ReadJSON).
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

// The answer of a listing: the one expected status, then the body decoded as http::ReadList does.
template <class T, class F>
Result<std::vector<T>> ExpectList(Result<http::Response> resp, int want, std::string_view action, F decode) {
  if (!resp) return tessary::Fail(resp.error());
  if (auto s = ExpectStatus(*resp, want, action); !s) return tessary::Fail(s.error());
  return http::ReadList<T>(*resp, decode);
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
