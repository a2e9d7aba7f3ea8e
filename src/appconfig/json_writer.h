#pragma once
// The one JSON writer of configuration files and bodies. Its indented style is the file form of
// an app's tree: four spaces per level, "key": value, empty containers as {} and [], and one line
// feed after the last value. In every style, strings escape <, > and & (\u003c, \u003e, \u0026)
// and U+2028/U+2029, and invalid UTF-8 becomes U+FFFD, so files can be pasted into HTML and
// JavaScript safely and always hold valid text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tessary::appconfig {

enum class JsonStyle { kIndented, kCompact };

class JsonWriter {
 public:
  explicit JsonWriter(JsonStyle style = JsonStyle::kIndented) : style_(style) {}

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  // The key of the next member of the current object.
  void Key(std::string_view key);
  void String(std::string_view s);
  void Bool(bool b);
  void Int(std::int64_t i);
  void Uint(std::uint64_t u);
  // The shortest text that reads back to the same double; plain digits below 1e21 and from
  // 1e-6 up, exponent form otherwise. NaN and infinities have no JSON form and are written null.
  void Double(double d);
  void Null();
  // A complete JSON text produced by another encoder (the Extended JSON writer), laid out in
  // this writer's style at the current position with the same string escapes. It must be valid
  // JSON; returns false (writing nothing useful) when it is not.
  bool Raw(std::string_view json);

  // Records the first value that could not be encoded; the writer goes on so that the caller
  // gets one error for the whole text instead of a file with a value silently replaced.
  void SetError(Error err) {
    if (!error_) error_ = std::move(err);
  }
  const std::optional<Error>& error() const { return error_; }

  // The text so far; in the indented style a final line feed is added once.
  std::string Finish();
  std::string& Buffer() { return out_; }

 private:
  void beforeValue();
  void newline();
  void open(char c);
  void close(char c);

  JsonStyle style_;
  std::string out_;
  // Members or elements written so far in each open container.
  std::vector<std::uint32_t> counts_;
  bool afterKey_ = false;
  std::optional<Error> error_;
};

}  // namespace tessary::appconfig
