/*
 * Renders log records in two forms: plain text for the terminal, or a one-line JSON object. The
 * factory functions at the end pair a level and the current time with one of five LogData payloads
 * to make a Log. Later, Log::Print asks that payload for either Message() or Payload(). The JSON
 * side does not use the library's own dump: Encode walks an ordered_json tree itself, with
 * AppendString escaping strings and AppendFloat choosing decimal or exponent notation, and Print
 * writes "time" and "level" ahead of the payload's fields.
 */
#include "terminal/log.h"

#include <charconv>
#include <cmath>
#include <ctime>

#include "base/utf8.h"
#include "terminal/style.h"

namespace tessary::terminal {

using nlohmann::ordered_json;

// Goes through Set, so Parse and flag parsing accept and refuse exactly the same values; a
// default-constructed format holds the empty text form.
Result<OutputFormat> OutputFormat::Parse(std::string_view value) {
  OutputFormat f;
  if (auto r = f.Set(value); !r) return Fail(r.error());
  return f;
}

// Only the exact texts of kText and kJSON pass, and the comparison is case-sensitive, so "JSON" is
// refused and value_ keeps whatever it held before.
Result<void> OutputFormat::Set(std::string_view value) {
  if (value != kText && value != kJSON) {
    return Fail(Errorf("unsupported value, use one of [%s] instead", std::string(kJSON)));
  }
  value_ = std::string(value);
  return {};
}

// Reaches the private constructor as a friend, so value_ may hold any text at all.
OutputFormat UncheckedOutputFormat(std::string value) { return OutputFormat(std::move(value)); }

namespace {

void AppendString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          // <, > and & are escaped so that output pasted into HTML cannot open a tag or entity.
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    char32_t cp = 0;
    size_t len = utf8::Decode(s, i, cp);
    if (len == 0) {
      out += "\\ufffd";  // invalid UTF-8 cannot travel in JSON; mark it instead of failing
      ++i;
      continue;
    }
    if (cp == 0x2028 || cp == 0x2029) {
      // Line and paragraph separators end lines in JavaScript.
      out += cp == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  out += '"';
}

// Fails rather than writing NaN or an infinity, since JSON has no literal for them; the error
// names which of the three it was.
Result<void> AppendFloat(std::string& out, double d) {
  if (std::isnan(d) || std::isinf(d)) {
    return Fail(Errorf("json: unsupported value: %s", std::isnan(d) ? "NaN" : (d > 0 ? "+Inf" : "-Inf")));
  }
  char buf[64];
  double a = std::fabs(d);
  // Plain decimals in the usual range, exponent form only for very large or very small numbers.
  bool exp = a != 0 && (a < 1e-6 || a >= 1e21);
  // to_chars without a precision writes the shortest text that reads back to the same double, so
  // 0.1 gives "0.1" and 3.0 gives "3"; in fixed notation 1e20 is written with all 21 digits.
  auto r =
      std::to_chars(buf, buf + sizeof buf, d, exp ? std::chars_format::scientific : std::chars_format::fixed);
  std::string s(buf, r.ptr);
  if (exp) {
    // 1e-07 reads better as 1e-7.
    size_t e = s.find("e-0");
    // Only a one-digit negative exponent is shortened, by dropping the 0 after "e-"; "1e-10" and
    // positive exponents such as "1e+21" stay as they are.
    if (e != std::string::npos && e + 4 == s.size()) s.erase(e + 2, 1);
  }
  out += s;
  return {};
}

// Appends v to out and recurses into arrays and objects with depth + 1. With indent 0 everything
// stays on one line; with indent 2 the array [1,2] becomes "[", "  1,", "  2", "]" on four lines.
// A failing element stops the walk and its error is returned, leaving out partly written.
Result<void> Encode(std::string& out, const ordered_json& v, int indent, int depth) {
  auto newline = [&](int d) {
    out += '\n';
    out.append(static_cast<size_t>(indent * d), ' ');
  };
  switch (v.type()) {
    case ordered_json::value_t::null:
    // Discarded values are written like null rather than failing the encoding.
    case ordered_json::value_t::discarded:
      out += "null";
      return {};
    case ordered_json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return {};
    case ordered_json::value_t::number_integer:
      out += std::to_string(v.get<std::int64_t>());
      return {};
    case ordered_json::value_t::number_unsigned:
      out += std::to_string(v.get<std::uint64_t>());
      return {};
    case ordered_json::value_t::number_float:
      return AppendFloat(out, v.get<double>());
    case ordered_json::value_t::string:
      AppendString(out, v.get_ref<const std::string&>());
      return {};
    // Binary values have no JSON text form, so they fail the whole encoding.
    case ordered_json::value_t::binary:
      return Fail(Error("json: unsupported type: binary"));
    case ordered_json::value_t::array: {
      // Empty containers are written as [] or {} even with indentation, with no line break inside.
      if (v.empty()) {
        out += "[]";
        return {};
      }
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        if (indent > 0) newline(depth + 1);
        if (auto r = Encode(out, e, indent, depth + 1); !r) return r;
      }
      if (indent > 0) newline(depth);
      out += ']';
      return {};
    }
    case ordered_json::value_t::object: {
      if (v.empty()) {
        out += "{}";
        return {};
      }
      out += '{';
      bool first = true;
      // items() keeps ordered_json's insertion order, so keys appear as they were added, not
      // sorted.
      for (const auto& [k, e] : v.items()) {
        if (!first) out += ',';
        first = false;
        if (indent > 0) newline(depth + 1);
        AppendString(out, k);
        out += indent > 0 ? ": " : ":";
        if (auto r = Encode(out, e, indent, depth + 1); !r) return r;
      }
      if (indent > 0) newline(depth);
      out += '}';
      return {};
    }
  }
  // Reached only for a type outside the listed cases; nothing is written.
  return {};
}

// Payload of the printf-style factories; the same text becomes the JSON "message" field.
class TextData : public LogData {
 public:
  explicit TextData(std::string text) : text_(std::move(text)) {}
  Result<std::string> Message() const override { return text_; }
  Result<PayloadFields> Payload() const override { return PayloadFields{{"message", text_}}; }

 private:
  std::string text_;
};

// Keeps only the error's message text, and the JSON form uses the key "err" instead of "message".
class ErrorData : public LogData {
 public:
  explicit ErrorData(std::string message) : message_(std::move(message)) {}
  Result<std::string> Message() const override { return message_; }
  Result<PayloadFields> Payload() const override { return PayloadFields{{"err", message_}}; }

 private:
  std::string message_;
};

// Message() shows the document pretty-printed with two spaces per level, while Payload() hands the
// ordered_json itself to Print, which encodes it on one line.
class JSONData : public LogData {
 public:
  JSONData(std::string message, ordered_json doc) : message_(std::move(message)), doc_(std::move(doc)) {}
  Result<std::string> Message() const override {
    auto doc = EncodeJSON(doc_, 2);
    if (!doc) return std::string();  // a document that cannot be shown shows nothing
    return message_ + "\n" + *doc;
  }
  Result<PayloadFields> Payload() const override {
    return PayloadFields{{"message", message_}, {"doc", doc_}};
  }

 private:
  std::string message_;
  ordered_json doc_;
};

class ListData : public LogData {
 public:
  // Converts every Cell to its text at construction, so rendering later works on plain strings.
  ListData(std::string message, std::vector<Cell> items, bool consolidated)
      : message_(std::move(message)), consolidated_(consolidated) {
    items_.reserve(items.size());
    for (auto& c : items) items_.push_back(c.Text());
  }
  Result<std::string> Message() const override {
    if (items_.empty()) return message_;
    // A consolidated list with one item gives one line: message "Try instead" and item "x" give
    // "Try instead: x". In every other case, each item follows on its own line after a newline and
    // two spaces.
    if (consolidated_ && items_.size() == 1) {
      if (message_.empty()) return items_[0];
      return message_ + ": " + items_[0];
    }
    std::string out = message_;
    for (const auto& item : items_) {
      out += "\n  ";
      out += item;
    }
    return out;
  }
  Result<PayloadFields> Payload() const override {
    // The item texts become a JSON array of strings, which is [] when there are no items.
    return PayloadFields{{"message", message_}, {"data", ordered_json(items_)}};
  }

 private:
  std::string message_;
  std::vector<std::string> items_;
  bool consolidated_;
};

Error ErrNoHeaders() { return Error("cannot create a table without headers"); }

// Builds a table from rows keyed by header name. widths_ holds one width per header; it starts at
// the header's byte length and grows to the longest shown cell. rows_ holds the cells already
// arranged in header order.
class TableData : public LogData {
 public:
  TableData(std::string message, std::vector<std::string> headers, const std::vector<TableRow>& rows) {
    if (headers.empty()) return;  // left empty; rendering reports it
    message_ = std::move(message);
    headers_ = std::move(headers);
    widths_.reserve(headers_.size());
    for (const auto& h : headers_) widths_.push_back(h.size());
    for (const auto& row : rows) {
      // Rows with no entries are dropped entirely, so they neither add a line nor affect the
      // widths.
      if (row.empty()) continue;
      std::vector<std::string> cells;
      cells.reserve(headers_.size());
      for (size_t i = 0; i < headers_.size(); ++i) {
        auto it = row.find(headers_[i]);
        cells.push_back(it == row.end() ? std::string() : it->second.Text());
        // The widths fit the text as the terminal shows it (see Message).
        widths_[i] = std::max(widths_[i], Visible(cells.back()).size());
      }
      rows_.push_back(std::move(cells));
    }
  }

  Result<std::string> Message() const override {
    if (headers_.empty()) return Fail(ErrNoHeaders());
    // Pads with spaces up to the column width; the last column is padded too, so lines may end in
    // spaces.
    auto pad = [](std::string& out, size_t have, size_t width) {
      if (have < width) out.append(width - have, ' ');
    };
    std::string out = message_;
    out += "\n";
    for (size_t i = 0; i < headers_.size(); ++i) {
      out += "  ";
      // Padding counts the header's own bytes, not the length of Bold's result, so styling codes
      // do not widen the column.
      out += Bold(headers_[i]);
      pad(out, headers_[i].size(), widths_[i]);
    }
    out += "\n";
    for (size_t i = 0; i < headers_.size(); ++i) {
      out += "  ";
      // Each divider is as wide as its column: header "NAME" with a longest cell "alpha" gives
      // five dashes.
      out.append(widths_[i], '-');
    }
    out += "\n";
    for (size_t r = 0; r < rows_.size(); ++r) {
      if (r > 0) out += "\n";
      for (size_t i = 0; i < headers_.size(); ++i) {
        out += "  ";
        // Each cell goes through Visible again here, matching the measurement taken in the
        // constructor, so the padding lines up with the text actually shown.
        const std::string shown = Visible(rows_[r][i]);
        out += shown;
        pad(out, shown.size(), widths_[i]);
      }
    }
    return out;
  }

  Result<PayloadFields> Payload() const override {
    if (headers_.empty()) return Fail(ErrNoHeaders());
    // Rows go out as objects with sorted keys, whatever the column order.
    ordered_json data = ordered_json::array();
    for (const auto& cells : rows_) {
      std::map<std::string, std::string> sorted;
      // The std::map orders the keys; a header listed twice yields a single key, and the later
      // write wins.
      for (size_t i = 0; i < headers_.size(); ++i) sorted[headers_[i]] = cells[i];
      ordered_json row = ordered_json::object();
      for (auto& [k, v] : sorted) row[k] = v;
      data.push_back(std::move(row));
    }
    return PayloadFields{
        {"message", message_}, {"data", std::move(data)}, {"headers", ordered_json(headers_)}};
  }

 private:
  std::string message_;
  std::vector<std::string> headers_;
  std::vector<size_t> widths_;
  std::vector<std::vector<std::string>> rows_;  // cells in header order
};

// Stamps the record with the current system time, which Print formats later with FormatLogTime.
Log MakeLog(std::string_view level, std::shared_ptr<const LogData> data) {
  return Log{LogLevel(level), std::chrono::system_clock::now(), std::move(data)};
}

}  // namespace

// Starts at depth 0, so the top level has no indentation; on failure no partly written text is
// returned.
Result<std::string> EncodeJSON(const ordered_json& v, int indent) {
  std::string out;
  if (auto r = Encode(out, v, indent, 0); !r) return Fail(r.error());
  return out;
}

std::string FormatLogTime(std::chrono::system_clock::time_point t) {
  // Splits the nanosecond count into whole seconds and a fraction. Integer division truncates
  // toward zero, so a time before the epoch leaves a negative fraction: -1 ns gives secs 0 and
  // frac -1, which is corrected to secs -1 and frac 999999999.
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  auto secs = ns / 1'000'000'000;
  auto frac = ns % 1'000'000'000;
  if (frac < 0) {
    frac += 1'000'000'000;
    --secs;
  }
  std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  // localtime_r fills tm for the local zone, including tm_gmtoff, the offset east of UTC in
  // seconds.
  localtime_r(&tt, &tm);
  std::string out = Sprintf("%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                            tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (frac != 0) {
    // Nine zero-padded digits with the trailing zeros dropped: 500000000 ns is written as ".5",
    // and 1500 ns as ".0000015".
    std::string digits = Sprintf("%09d", frac);
    digits.erase(digits.find_last_not_of('0') + 1);
    out += '.';
    out += digits;
  }
  long off = tm.tm_gmtoff;
  if (off == 0) {
    out += 'Z';
  } else {
    char sign = off < 0 ? '-' : '+';
    off = off < 0 ? -off : off;
    // An offset of 19800 seconds gives "+05:30", and -12600 gives "-03:30".
    out += Sprintf("%c%02d:%02d", sign, off / 3600, (off / 60) % 60);
  }
  return out;
}

Result<std::string> Log::Print(const OutputFormat& format) const {
  // A record without a payload cannot be rendered in either form.
  if (!Data) return Fail(Error("cannot print a log record without data"));
  if (format.String() == OutputFormat::kText) {
    // Records carry names, messages and log lines from the service; none may reach the terminal
    // as a control sequence. The JSON form escapes control characters itself.
    auto text = Data->Message();
    if (!text) return text;
    return Visible(*text);
  }
  // Any text other than the two known ones can only come from UncheckedOutputFormat, since Set
  // refuses it and the constructor is private.
  if (format.String() != OutputFormat::kJSON) {
    return Fail(Errorf("unsupported output format type: %s", format.String()));
  }
  auto fields = Data->Payload();
  if (!fields) return Fail(fields.error());
  // The object is assembled by hand so that "time" and "level" always come first, followed by the
  // payload's fields in vector order. Each value is encoded with indent 0, so the record stays on
  // one line.
  std::string out = "{\"time\":";
  AppendString(out, FormatLogTime(Time));
  out += ",\"level\":";
  AppendString(out, Level);
  for (const auto& [key, value] : *fields) {
    out += ',';
    AppendString(out, key);
    out += ':';
    if (auto r = Encode(out, value, 0, 0); !r) return Fail(r.error());
  }
  out += '}';
  return out;
}

namespace detail {
Log MakeTextLog(std::string_view level, std::string text) {
  return MakeLog(level, std::make_shared<TextData>(std::move(text)));
}
}  // namespace detail

Log NewErrorLog(const Error& err) {
  return MakeLog(kLogLevelError, std::make_shared<ErrorData>(err.Message()));
}

Log NewJSONLog(std::string message, ordered_json value) {
  return MakeLog(kLogLevelInfo, std::make_shared<JSONData>(std::move(message), std::move(value)));
}

Log NewListLog(std::string message, std::vector<Cell> items) {
  return MakeLog(kLogLevelInfo, std::make_shared<ListData>(std::move(message), std::move(items), false));
}

// Uses the same ListData as NewListLog, but consolidated and at debug level.
Log NewFollowupLog(std::string message, std::vector<Cell> items) {
  return MakeLog(kLogLevelDebug, std::make_shared<ListData>(std::move(message), std::move(items), true));
}

Log NewTableLog(std::string message, std::vector<std::string> headers, const std::vector<TableRow>& rows) {
  return MakeLog(kLogLevelInfo, std::make_shared<TableData>(std::move(message), std::move(headers), rows));
}

}  // namespace tessary::terminal
