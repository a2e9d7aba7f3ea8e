#pragma once
// Records of an app's deployed functions and of a debug run of one.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tessary::dosk {

struct Function {
  std::string ID;                 // _id
  std::string Name;               // name
  std::int64_t LastModified = 0;  // last_modified, Unix seconds
};

struct ExecutionResults {
  std::optional<nlohmann::ordered_json> Result;       // result; absent when the service sent none
  std::optional<std::vector<std::string>> Logs;       // logs
  std::optional<std::vector<std::string>> ErrorLogs;  // error_logs
  std::string ExecutionTime;                          // stats.execution_time
};

// The call text the service evaluates against a function's source: the argument texts, kept as
// source text, inside "exports(...)".
std::string EvalSource(const std::vector<std::string>& args);

}  // namespace tessary::dosk
