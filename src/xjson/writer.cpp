// The writer: canonical Extended JSON, or plain JSON without type wrappers.
#include <cmath>
#include <ctime>
#include <string>

#include "base/format.h"
#include "xjson/interpret.h"
#include "xjson/text.h"
#include "xjson/xjson.h"

namespace tessary::xjson {

namespace {

// A float as plain JSON writes it; JSON has no text for NaN and infinities.
template <class F>
Result<std::string> plainFloat(F f) {
  // NaN and both infinities are rejected before formatting, so plain output never holds a non-JSON
  // number; for example, negative infinity fails with "unsupported value: -Inf".
  if (std::isnan(f) || std::isinf(f)) {
    return Fail(Error(Sprintf("unsupported value: %s", std::isnan(f) ? "NaN" : (f > 0 ? "+Inf" : "-Inf"))));
  }
  return FormatNumber(f);
}

// Local time of `secs` with its offset east of UTC; UTC when the C library cannot say.
struct LocalTime {
  std::tm tm{};
  long offset = 0;
};
// Returns false only when localtime_r fails. tm_gmtoff is the offset in seconds east of UTC, so a
// zone five hours west gives -18000.
bool localTime(std::int64_t secs, LocalTime& out) {
  auto t = static_cast<std::time_t>(secs);
  if (localtime_r(&t, &out.tm) == nullptr) return false;
  out.offset = out.tm.tm_gmtoff;
  return true;
}

// RFC 3339 with nanoseconds (trailing zeros dropped) in the local time zone.
Result<std::string> rfc3339(const Date& d) {
  LocalTime lt;
  if (!localTime(d.Seconds, lt)) return Fail(Error("Time.MarshalJSON: cannot convert time"));
  long year = static_cast<long>(lt.tm.tm_year) + 1900;
  // tm_year counts from 1900, so tm_year 124 is year 2024. The four-digit field rejects anything
  // outside 0 to 9999.
  if (year < 0 || year > 9999) return Fail(Error("Time.MarshalJSON: year outside of range [0,9999]"));
  std::string s = Sprintf("%04d-%02d-%02dT%02d:%02d:%02d", year, lt.tm.tm_mon + 1, lt.tm.tm_mday,
                          lt.tm.tm_hour, lt.tm.tm_min, lt.tm.tm_sec);
  // Trailing zeros of the nine-digit fraction are dropped: 500000000 nanos gives ".5", and 1500
  // nanos gives ".0000015". Whole seconds get no fraction at all.
  if (d.Nanos != 0) {
    std::string frac = Sprintf("%09d", d.Nanos);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    s += "." + frac;
  }
  if (lt.offset == 0) {
    s += "Z";
  } else {
    // The offset is turned from seconds into minutes before it is split into hours and minutes:
    // 19800 becomes 330, written "+05:30", and -18000 becomes -300, written "-05:00".
    long off = lt.offset / 60;
    char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    s += Sprintf("%c%02d:%02d", sign, off / 60, off % 60);
  }
  return s;
}

class Writer {
 public:
  // The Writer only appends to the caller's string and owns nothing, so that string must outlive
  // it. A failed write leaves the text written so far in it.
  Writer(Form form, std::string& out) : form_(form), out_(out) {}

  Result<void> Write(const Node& n) {
    // The call is dispatched on the held alternative to the matching write overload. Int64 takes
    // the non-template overload, so it never reaches the Fixed<T> template.
    return std::visit([&](const auto& v) { return write(v); }, n.variant());
  }

  // Keys are written in stored order, and repeated keys are written again as they stand. A failure
  // inside a value is wrapped with that value's key.
  Result<void> WriteDocument(const Document& doc) {
    out_.push_back('{');
    bool first = true;
    for (const Element& e : doc) {
      if (!first) out_.push_back(',');
      first = false;
      AppendQuoted(out_, e.Key);
      out_.push_back(':');
      if (auto r = Write(e.Value); !r) return Fail(Errorf("cannot marshal value %v: %w", e.Key, r.error()));
    }
    out_.push_back('}');
    return {};
  }

 private:
  bool plain() const { return form_ == Form::kPlain; }

  // A one-key wrapper document around a JSON string.
  void wrapString(std::string_view key, std::string_view text) {
    out_ += "{\"";
    out_ += key;
    out_ += "\":";
    AppendQuoted(out_, text);
    out_.push_back('}');
  }

  // In the Extended form the 32-bit range decides the wrapper: 5 becomes {"$numberInt":"5"}, while
  // 2147483648 becomes {"$numberLong":"2147483648"}. The plain form writes the bare digits.
  void integer(std::int64_t v) {
    if (plain()) {
      out_ += std::to_string(v);
    } else if (v >= INT32_MIN && v <= INT32_MAX) {
      wrapString("$numberInt", std::to_string(v));
    } else {
      wrapString("$numberLong", std::to_string(v));
    }
  }
  // $numberLong values stay 64-bit even when small, so 5 becomes {"$numberLong":"5"} in the
  // Extended form.
  void long64(std::int64_t v) {
    if (plain()) {
      out_ += std::to_string(v);
    } else {
      wrapString("$numberLong", std::to_string(v));
    }
  }

  // Produces {"$date":{"$numberLong":"<ms>"}}, the canonical date form for any millisecond count,
  // negative ones included.
  void millis(std::int64_t ms) {
    out_ += "{\"$date\":";
    wrapString("$numberLong", std::to_string(ms));
    out_.push_back('}');
  }

  Result<void> write(const Null&) {
    out_ += "null";
    return {};
  }
  Result<void> write(bool b) {
    out_ += b ? "true" : "false";
    return {};
  }
  Result<void> write(const std::string& s) {
    AppendQuoted(out_, s);
    return {};
  }
  Result<void> write(std::int64_t v) {
    integer(v);
    return {};
  }
  Result<void> write(const Int64& v) {
    long64(v.value);
    return {};
  }
  // Only the plain form can fail, because the Extended form carries NaN and infinities as text
  // inside the $numberDouble string.
  Result<void> write(double d) {
    if (plain()) {
      auto s = plainFloat(d);
      if (!s) return Fail(s.error());
      out_ += *s;
    } else {
      wrapString("$numberDouble", FormatDouble(d));
    }
    return {};
  }
  // The plain form writes the decimal as a quoted string rather than a JSON number.
  Result<void> write(const Decimal128& d) {
    if (plain()) {
      AppendQuoted(out_, d.String());
    } else {
      wrapString("$numberDecimal", d.String());
    }
    return {};
  }
  Result<void> write(const Document& doc) { return WriteDocument(doc); }
  Result<void> write(const List& l) {
    out_.push_back('[');
    for (std::size_t i = 0; i < l.size(); ++i) {
      if (i > 0) out_.push_back(',');
      if (auto r = Write(l[i]); !r) return r;
    }
    out_.push_back(']');
    return {};
  }
  Result<void> write(const ObjectId& id) {
    if (plain()) {
      AppendQuoted(out_, id.Hex());
    } else {
      wrapString("$oid", id.Hex());
    }
    return {};
  }
  // The Extended form writes the subtype as two lowercase hex digits, so subtype 4 becomes "04".
  // The plain form writes it as a decimal number beside the base64 Data.
  Result<void> write(const Binary& b) {
    if (plain()) {
      out_ += "{\"Subtype\":" + std::to_string(b.Subtype) + ",\"Data\":";
      AppendQuoted(out_, internal::EncodeBase64(b.Data));
      out_.push_back('}');
    } else {
      out_ += "{\"$binary\":{\"base64\":";
      AppendQuoted(out_, internal::EncodeBase64(b.Data));
      out_ += Sprintf(",\"subType\":\"%02x\"}}", static_cast<unsigned>(b.Subtype));
    }
    return {};
  }
  Result<void> write(const Bytes& b) {
    if (plain()) {
      AppendQuoted(out_, internal::EncodeBase64(b.Data));
      return {};
    }
    // In the Extended form the byte string is indistinguishable from binary data of subtype 0.
    return write(Binary{0, b.Data});
  }
  Result<void> write(const Code& c) {
    // Code without scope is a bare string in the plain form. With a scope, the text goes into a
    // Code/Scope object, whose scope is written as a document.
    if (plain() && !c.Scope) {
      AppendQuoted(out_, c.Source);
      return {};
    }
    out_ += plain() ? "{\"Code\":" : "{\"$code\":";
    AppendQuoted(out_, c.Source);
    if (c.Scope) {
      out_ += plain() ? ",\"Scope\":" : ",\"$scope\":";
      if (auto r = WriteDocument(*c.Scope); !r) return r;
    }
    out_.push_back('}');
    return {};
  }
  Result<void> write(const Symbol& s) {
    if (plain()) {
      AppendQuoted(out_, s.Text);
    } else {
      wrapString("$symbol", s.Text);
    }
    return {};
  }
  Result<void> write(const Timestamp& t) {
    out_ += Sprintf(plain() ? "{\"T\":%d,\"I\":%d}" : "{\"$timestamp\":{\"t\":%d,\"i\":%d}}", t.T, t.I);
    return {};
  }
  Result<void> write(const Regex& r) {
    out_ += plain() ? "{\"Pattern\":" : "{\"$regularExpression\":{\"pattern\":";
    AppendQuoted(out_, r.Pattern);
    out_ += plain() ? ",\"Options\":" : ",\"options\":";
    AppendQuoted(out_, r.Options);
    out_ += plain() ? "}" : "}}";
    return {};
  }
  Result<void> write(const DBPointer& p) {
    if (plain()) {
      out_ += "{\"DB\":";
      AppendQuoted(out_, p.Ref);
      out_ += ",\"Pointer\":";
      AppendQuoted(out_, p.ID.Hex());
      out_.push_back('}');
    } else {
      out_ += "{\"$dbPointer\":{\"$ref\":";
      AppendQuoted(out_, p.Ref);
      out_ += ",\"$id\":";
      wrapString("$oid", p.ID.Hex());
      out_ += "}}";
    }
    return {};
  }
  // The plain form writes RFC 3339 text in local time and fails when the conversion or the year
  // range fails. The Extended form floors to whole milliseconds.
  Result<void> write(const Date& d) {
    if (plain()) {
      auto s = rfc3339(d);
      if (!s) return Fail(s.error());
      AppendQuoted(out_, *s);
    } else {
      millis(d.UnixMilli());
    }
    return {};
  }
  // In the Extended form the milliseconds come back unchanged; in the plain form they become
  // local-time text.
  Result<void> write(const DateTime& d) { return write(Date::FromUnixMilli(d.Millis)); }
  Result<void> write(const MinKey&) {
    // In the plain form, MinKey, MaxKey and Undefined all collapse to {}, so they cannot be told
    // apart.
    out_ += plain() ? "{}" : "{\"$minKey\":1}";
    return {};
  }
  Result<void> write(const MaxKey&) {
    out_ += plain() ? "{}" : "{\"$maxKey\":1}";
    return {};
  }
  Result<void> write(const Undefined&) {
    out_ += plain() ? "{}" : "{\"$undefined\":true}";
    return {};
  }
  // Sized integers: the 32-bit range is $numberInt, beyond it $numberLong, and unsigned values
  // that no signed 64-bit integer holds are plain numbers.
  template <class T>
  Result<void> write(const Fixed<T>& v) {
    // Float32 is written as a bare number in both forms, without a wrapper. NaN and infinities
    // therefore fail in the Extended form too.
    if constexpr (std::is_floating_point_v<T>) {
      auto s = plainFloat(v.value);
      if (!s) return Fail(s.error());
      out_ += *s;
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
      // 18446744073709551615 does not fit any signed 64-bit integer, so it is written as bare
      // digits. Smaller values get $numberLong.
      if (plain() || v.value > static_cast<std::uint64_t>(INT64_MAX)) {
        out_ += std::to_string(v.value);
      } else {
        long64(static_cast<std::int64_t>(v.value));
      }
    } else {
      // The narrower kinds all fit in int64 and go through the 32-bit range test: Uint32
      // 4000000000 becomes $numberLong, Int8 -3 becomes $numberInt.
      integer(static_cast<std::int64_t>(v.value));
    }
    return {};
  }
  // The form is the same in both modes. $db is left out when it is empty, and a failure in $id is
  // wrapped under the name "$id".
  Result<void> write(const DBRef& r) {
    out_ += "{\"$ref\":";
    AppendQuoted(out_, r.Collection);
    out_ += ",\"$id\":";
    if (auto w = Write(*r.ID); !w) return Fail(Errorf("cannot marshal value %v: %w", "$id", w.error()));
    if (!r.Database.empty()) {
      out_ += ",\"$db\":";
      AppendQuoted(out_, r.Database);
    }
    out_.push_back('}');
    return {};
  }

  Form form_;
  std::string& out_;
};

// Re-lays compact JSON text out over several lines: each element on its own line, indented by
// `width` spaces per level starting at `depth` levels, a blank after each colon, and empty
// documents and lists kept as {} and [].
std::string indentJSON(std::string_view in, int width, int depth) {
  std::string out;
  out.reserve(in.size() * 2);
  int level = depth;
  auto newline = [&] {
    out.push_back('\n');
    out.append(static_cast<std::size_t>(level * width), ' ');
  };
  // An opening bracket is only written at first. The next character decides: a closing bracket
  // keeps {} or [] on one line, while anything else raises the level and starts a new line.
  bool needIndent = false;  // an opening bracket waits to see whether its body is empty
  for (std::size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (needIndent && c != '}' && c != ']') {
      needIndent = false;
      ++level;
      newline();
    }
    // String contents are copied verbatim, so commas, colons and brackets inside them are not laid
    // out. A backslash skips the character after it, so \" does not end the string.
    if (c == '"') {
      std::size_t j = i + 1;
      while (j < in.size() && in[j] != '"') j += in[j] == '\\' ? 2 : 1;
      out.append(in.substr(i, j + 1 - i));
      i = j;
      continue;
    }
    switch (c) {
      case '{':
      case '[':
        out.push_back(c);
        needIndent = true;
        break;
      case '}':
      case ']':
        if (needIndent) {
          needIndent = false;
        } else {
          // A non-empty body closes on its own line at the outer level. With width 2, {"a":[1]}
          // becomes "{", "  \"a\": [", "    1", "  ]", "}".
          --level;
          newline();
        }
        out.push_back(c);
        break;
      case ',':
        out.push_back(c);
        newline();
        break;
      case ':':
        out += ": ";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace

Result<std::string> FormatPlainDouble(double d) { return plainFloat(d); }

Result<std::string> Write(const Node& node, const WriteOptions& options) {
  std::string out;
  // On failure the partial text is dropped, and only the error is returned.
  if (auto r = Writer(options.form, out).Write(node); !r) return Fail(r.error());
  // Layout is applied to the finished compact text and only when indent is positive. depth shifts
  // every nested line by depth*indent spaces.
  if (options.indent > 0) return indentJSON(out, options.indent, options.depth);
  return out;
}

Result<std::string> Value::MarshalJSON() const {
  return Write(V, WriteOptions{.form = Options.DisableExtended ? Form::kPlain : Form::kExtended});
}

Result<std::string> MarshalD::MarshalJSON() const {
  std::string out;
  // The root is written as a document directly, without dispatch on kind, so it is never treated
  // as a wrapper. The form is always Extended.
  if (auto r = Writer(Form::kExtended, out).WriteDocument(*this); !r) return Fail(r.error());
  return out;
}

}  // namespace tessary::xjson
