#pragma once
// Log records: what a command hands to UI::Print. A record is a level, a time and a payload; the
// payload renders itself as text (Message) and as ordered JSON fields (Payload), and Log::Print
// picks one by the output format. Records are built first and rendered later, so tests compare
// rendered strings.
#include <chrono>
#include <concepts>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/format.h"

namespace tessary::terminal {

// The value of --output-format: empty for text, or "json". Usable as a flag value: Set refuses
// anything else with "unsupported value, use one of [json] instead".
class OutputFormat {
 public:
  static constexpr std::string_view kText = "";
  static constexpr std::string_view kJSON = "json";

  OutputFormat() = default;
  // The format named `value`, or the refusal Set gives.
  static Result<OutputFormat> Parse(std::string_view value);

  Result<void> Set(std::string_view value);
  const std::string& String() const { return value_; }
  // The type name the flag parser shows.
  static constexpr std::string_view Type() { return "string"; }

  bool IsJSON() const { return value_ == kJSON; }
  friend bool operator==(const OutputFormat&, const OutputFormat&) = default;

 private:
  // Log::Print must be able to report an unknown format, so the value is kept as text.
  explicit OutputFormat(std::string v) : value_(std::move(v)) {}
  friend OutputFormat UncheckedOutputFormat(std::string value);
  std::string value_;
};

// Any text as a format, bypassing Set's check; only for exercising Log::Print's own refusal.
OutputFormat UncheckedOutputFormat(std::string value);

using LogLevel = std::string;
inline constexpr std::string_view kLogLevelDebug = "debug";
inline constexpr std::string_view kLogLevelInfo = "info";
inline constexpr std::string_view kLogLevelWarn = "warn";
inline constexpr std::string_view kLogLevelError = "error";

namespace detail {
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
}  // namespace detail

// The text of one list item or table cell: an absent value (nullptr, nullopt) gives "", a string
// itself, an Error its message, a bool "true"/"false", a number its shortest decimal form, a
// value with a String() member that text; any other type does not compile. Records without a
// text form provide String() (showing their fields with their names).
template <class T>
std::string CellText(const T& v) {
  using D = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<D, std::nullptr_t> || std::is_same_v<D, std::nullopt_t>) {
    return {};
  } else if constexpr (std::is_convertible_v<const D&, std::string_view>) {
    return std::string(std::string_view(v));
  } else if constexpr (std::is_same_v<D, Error>) {
    return v.Message();
  } else if constexpr (std::is_same_v<D, bool>) {
    return v ? "true" : "false";
  } else if constexpr (std::is_arithmetic_v<D>) {
    return Sprintf("%v", v);
  } else if constexpr (detail::IsOptional<D>::value) {
    return v.has_value() ? CellText(*v) : std::string();
  } else if constexpr (requires {
                         { v.String() } -> std::convertible_to<std::string>;
                       }) {
    return std::string(v.String());
  } else {
    static_assert(sizeof(D) == 0, "give the type a String() member");
  }
}

// A list item or table cell, converted to its text when it is made (see CellText).
class Cell {
 public:
  Cell() = default;  // an absent value
  template <class T>
  requires(!std::same_as<std::remove_cvref_t<T>, Cell>) Cell(const T& v)
      : text_(CellText(v)) {}  // NOLINT: implicit on purpose, rows read naturally
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

// JSON fields of a payload, in the order they are written after "time" and "level".
using PayloadFields = std::vector<std::pair<std::string, nlohmann::ordered_json>>;

class LogData {
 public:
  virtual ~LogData() = default;
  // The text form.
  virtual Result<std::string> Message() const = 0;
  // The JSON form's fields, in order.
  virtual Result<PayloadFields> Payload() const = 0;
};

struct Log {
  LogLevel Level;
  std::chrono::system_clock::time_point Time;  // local wall-clock time when the record was made
  std::shared_ptr<const LogData> Data;

  // Empty format: the payload's Message(). "json": one JSON object on one line, keys "time",
  // "level", then the payload's fields. Any other format: "unsupported output format type: %s".
  Result<std::string> Print(const OutputFormat& format) const;
};

// `t` as RFC 3339 with nanoseconds (trailing zeros dropped, no fraction when zero) and the local
// zone's offset ("Z" when the offset is zero), as the JSON form writes "time".
std::string FormatLogTime(std::chrono::system_clock::time_point t);

// Encodes `v` as JSON the way every record does: <, > and & as \u003c, \u003e, \u0026, objects in
// their insertion order, numbers in their shortest form. indent 0 gives one line; otherwise that
// many spaces per level. Fails for NaN and infinities, which JSON cannot hold.
Result<std::string> EncodeJSON(const nlohmann::ordered_json& v, int indent = 0);

namespace detail {
Log MakeTextLog(std::string_view level, std::string text);
template <class... Args>
std::string LogText(std::string_view format, const Args&... args) {
  // Without arguments the format is the text: a lone % in a message is not a verb.
  if constexpr (sizeof...(Args) == 0) {
    return std::string(format);
  } else {
    return Sprintf(format, args...);
  }
}
}  // namespace detail

template <class... Args>
Log NewDebugLog(std::string_view format, const Args&... args) {
  return detail::MakeTextLog(kLogLevelDebug, detail::LogText(format, args...));
}
template <class... Args>
Log NewTextLog(std::string_view format, const Args&... args) {
  return detail::MakeTextLog(kLogLevelInfo, detail::LogText(format, args...));
}
template <class... Args>
Log NewWarningLog(std::string_view format, const Args&... args) {
  return detail::MakeTextLog(kLogLevelWarn, detail::LogText(format, args...));
}

// Level "error"; text: the error's message; JSON field "err".
Log NewErrorLog(const Error& err);

// Level "info"; text: the message, a line break and `value` indented by two spaces (empty when
// the value cannot be encoded); JSON fields "message" and "doc". Objects are written in their
// insertion order: build records in field order; a nlohmann::json (sorted keys) converts
// implicitly and keeps its sorted order.
Log NewJSONLog(std::string message, nlohmann::ordered_json value);

// Level "info", a plain list: the message, then each item on its own line indented by two spaces
// (the message alone when there are no items). JSON fields "message" and "data" (the item texts;
// [] when there are none).
Log NewListLog(std::string message, std::vector<Cell> items);
// Level "debug", a follow-up such as "Try instead": like a list, except that a single item goes
// on the message's line after ": " (or alone when the message is empty).
Log NewFollowupLog(std::string message, std::vector<Cell> items);

template <std::ranges::input_range R>
requires(!std::same_as<std::remove_cvref_t<R>, std::vector<Cell>>) Log
    NewListLog(std::string message, const R& items) {
  return NewListLog(std::move(message),
                    std::vector<Cell>(std::ranges::begin(items), std::ranges::end(items)));
}
template <std::ranges::input_range R>
requires(!std::same_as<std::remove_cvref_t<R>, std::vector<Cell>>) Log
    NewFollowupLog(std::string message, const R& items) {
  return NewFollowupLog(std::move(message),
                        std::vector<Cell>(std::ranges::begin(items), std::ranges::end(items)));
}

// One source row of a table: header to cell. A row without entries is left out of the table; a
// header missing from a row gives an empty cell.
using TableRow = std::map<std::string, Cell>;

// Level "info", a table: the message, then the header line (headers bold when styling is on), a
// divider of "-" and one line per row; every line starts with two spaces, cells are separated by
// two spaces and padded to the column width, counted in bytes. JSON fields "message", "data"
// (rows as objects with sorted keys; [] when there are none) and "headers". Without headers the
// record fails to render with "cannot create a table without headers".
Log NewTableLog(std::string message, std::vector<std::string> headers, const std::vector<TableRow>& rows);

}  // namespace tessary::terminal
