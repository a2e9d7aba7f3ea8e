#pragma once
// The process's standard logger: "YYYY/MM/DD HH:MM:SS message" in local time, one line on
// standard error. Used for failures that happen before the UI exists (and by the UI when writing
// a record fails).
#include <chrono>
#include <string>
#include <string_view>

namespace tessary::terminal {

// Writes the line to standard error; a line break is added unless `message` ends with one.
void StandardLog(std::string_view message);

// The line StandardLog writes for `message` at time `t` (line break included).
std::string StandardLogLine(std::chrono::system_clock::time_point t, std::string_view message);

}  // namespace tessary::terminal
