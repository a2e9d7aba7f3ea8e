// Function endpoints of the admin API: the deployed functions and the debug runner, which runs a
// deployed function or evaluates a function's source, as a user or as the system user.
#include <utility>

#include "base/format.h"
#include "dosk/client.h"
#include "dosk/internal.h"

namespace tessary::dosk {

namespace {

using detail::appPath;
using http::RecordReader;
using ojson = nlohmann::ordered_json;

// Reads _id, name and last_modified; a failure from Done replaces the record.
Result<Function> decodeFunction(const nlohmann::json& j) {
  RecordReader r(j, "function");
  Function f;
  r.Str("_id", f.ID);
  r.Str("name", f.Name);
  r.Int64("last_modified", f.LastModified);
  if (auto d = r.Done(); !d) return Fail(d.error());
  return f;
}

// The run's result keeps the key order the service sent, so it is parsed again as ordered JSON.
Result<ExecutionResults> decodeExecution(const std::string& body) {
  // Parsed without exceptions: invalid text comes back as a discarded value, which becomes an
  // error here.
  ojson j = ojson::parse(body, nullptr, false);
  if (j.is_discarded()) return Fail(Error("failed to decode execution results: invalid JSON"));
  if (!j.is_object()) return Fail(Error("failed to decode execution results: expected an object"));
  ExecutionResults out;
  // A missing or null member leaves the optional empty, and any other non-array is an error.
  // String entries are kept as they are; other entries are dumped compactly, so 42 becomes "42"
  // and {"a":1} becomes {"a":1}. Invalid UTF-8 is replaced rather than thrown.
  auto strings = [&](const char* key, std::optional<std::vector<std::string>>& into) -> Result<void> {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return {};
    if (!it->is_array())
      return Fail(Errorf("failed to decode execution results: member %q is not a list", key));
    std::vector<std::string> lines;
    for (const auto& e : *it)
      lines.push_back(e.is_string() ? e.get<std::string>()
                                    : e.dump(-1, ' ', false, ojson::error_handler_t::replace));
    // An empty list is no list: the service leaves the member out then.
    if (!lines.empty()) into = std::move(lines);
    return {};
  };
  if (auto r = strings("logs", out.Logs); !r) return Fail(r.error());
  if (auto r = strings("error_logs", out.ErrorLogs); !r) return Fail(r.error());
  // A present result is kept even when it is null, so Result holds a null value; only a missing
  // key leaves it empty.
  if (auto it = j.find("result"); it != j.end()) out.Result = *it;
  // ExecutionTime stays empty unless stats is an object whose execution_time is a string.
  if (auto it = j.find("stats"); it != j.end() && it->is_object()) {
    if (auto t = it->find("execution_time"); t != it->end() && t->is_string())
      out.ExecutionTime = t->get<std::string>();
  }
  return out;
}

// An empty user ID runs the function as the system user via run_as_system=true. Any other ID is
// sent as user_id, and the two parameters never appear together.
RequestOptions runAs(std::string_view user_id) {
  RequestOptions opts;
  if (user_id.empty()) {
    opts.Query["run_as_system"] = "true";
  } else {
    opts.Query["user_id"] = std::string(user_id);
  }
  return opts;
}

Result<ExecutionResults> readExecution(Result<http::Response> resp, std::string_view action) {
  if (!resp) return Fail(resp.error());
  if (auto s = detail::ExpectStatus(*resp, 200, action); !s) return Fail(s.error());
  // The body is read up to kMaxJSONBody and checked by http::ParseJSON before decodeExecution
  // parses it a second time as ordered JSON.
  auto body = resp->ReadBody(http::kMaxJSONBody);
  if (!body) return Fail(body.error());
  if (auto depth = http::ParseJSON(*body); !depth) return Fail(depth.error());
  return decodeExecution(*body);
}

}  // namespace

// Argument texts are joined verbatim with ", ". For example, {"1", "\"x\""} gives exports(1, "x"),
// and no arguments give exports().
std::string EvalSource(const std::vector<std::string>& args) {
  std::string out = "exports(";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ", ";
    out += args[i];
  }
  return out + ")";
}

Result<std::vector<Function>> Client::Functions(const Context& ctx, std::string_view g, std::string_view a) {
  return detail::ExpectList<Function>(Do(ctx, "GET", appPath(g, a) + "/functions"), 200, "list functions",
                                      decodeFunction);
}

Result<ExecutionResults> Client::AppDebugExecuteFunction(const Context& ctx, std::string_view g,
                                                         std::string_view a, std::string_view user_id,
                                                         std::string_view name, const ojson& arguments) {
  ojson body = ojson::object();
  body["name"] = name;
  // A null arguments value is sent as an empty array; any other value is sent unchanged.
  body["arguments"] = arguments.is_null() ? ojson::array() : arguments;
  return readExecution(DoJSON(ctx, "POST", appPath(g, a) + "/debug/execute_function", body, runAs(user_id)),
                       "debug execute function");
}

Result<ExecutionResults> Client::AppDebugExecuteSourceWithEval(const Context& ctx, std::string_view g,
                                                               std::string_view a, std::string_view user_id,
                                                               std::string_view source,
                                                               const std::vector<std::string>& args) {
  ojson body = ojson::object();
  body["source"] = source;
  // The source and the call text go separately. EvalSource builds the expression the service
  // evaluates against that source.
  body["eval_source"] = EvalSource(args);
  return readExecution(
      DoJSON(ctx, "POST", appPath(g, a) + "/debug/execute_function_source", body, runAs(user_id)),
      "debug execute source");
}

}  // namespace tessary::dosk
