/*
 * Turns a format string and a list of type-erased arguments into text one directive at a time.
 * FormatImpl parses flags, width, precision and verb, renders the next argument by that verb's
 * rules, then pads it. ArgText gives each variant alternative a default text, which the fallback
 * verbs and the %!verb(value) form reuse, and Quote escapes text for %q. FormatImpl also hands
 * back the first %w error when asked, so Errorf can keep it as the cause.
 */
#include "base/format.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "base/utf8.h"

namespace tessary {
namespace {

using utf8::Append;
using utf8::Decode;

// to_chars without a precision gives the shortest text that reads back as the same double, e.g.
// 0.1 gives "0.1", not "0.100000".
std::string ShortestDouble(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, r.ptr);
}

std::string ArgText(const detail::FormatArg& a) {
  struct V {
    std::string operator()(std::int64_t v) const { return std::to_string(v); }
    std::string operator()(std::uint64_t v) const { return std::to_string(v); }
    std::string operator()(double v) const { return ShortestDouble(v); }
    std::string operator()(bool v) const { return v ? "true" : "false"; }
    // A character's default form is its code point as a number, so %v of 'A' gives "65".
    std::string operator()(char32_t v) const { return std::to_string(static_cast<std::uint32_t>(v)); }
    std::string operator()(const std::string& v) const { return v; }
    std::string operator()(const Error* v) const { return v->Message(); }
    // A list prints as its items joined by spaces inside square brackets, e.g. [a b].
    std::string operator()(const std::vector<std::string>& v) const {
      std::string out = "[";
      for (size_t i = 0; i < v.size(); ++i) {
        if (i > 0) out += ' ';
        out += v[i];
      }
      return out + "]";
    }
  };
  return std::visit(V{}, a.value);
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    size_t len = Decode(s, i, cp);
    // A byte that does not start valid UTF-8 is escaped alone as \xNN, and decoding resumes at the
    // next byte.
    if (len == 0) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(s[i]));
      out += buf;
      ++i;
      continue;
    }
    i += len;
    switch (cp) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\a':
        out += "\\a";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\v':
        out += "\\v";
        continue;
      default:
        break;
    }
    if (cp < 0x20 || cp == 0x7F) {
      char buf[16];  // room for any unsigned value, so the compiler sees that nothing is cut
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
      out += buf;
    } else if ((cp >= 0x80 && cp < 0xA0) || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
      out += buf;
    } else {
      Append(out, cp);
    }
  }
  return out + "\"";
}

namespace detail {

std::string FormatImpl(std::string_view format, const std::vector<FormatArg>& args, const Error** wrapped) {
  std::string out;
  out.reserve(format.size() + 16 * args.size());
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    // A '%' that ends the format is copied as it stands.
    if (c != '%' || i + 1 == format.size()) {
      out += c;
      continue;
    }
    ++i;
    if (format[i] == '%') {
      out += '%';
      continue;
    }
    bool left = false, zero = false, plus = false;
    for (; i < format.size(); ++i) {
      if (format[i] == '-')
        left = true;
      else if (format[i] == '0')
        zero = true;
      else if (format[i] == '+')
        plus = true;
      else
        break;
    }
    int width = 0, precision = -1;
    while (i < format.size() && format[i] >= '0' && format[i] <= '9')
      width = width * 10 + (format[i++] - '0');
    if (i < format.size() && format[i] == '.') {
      precision = 0;
      ++i;
      while (i < format.size() && format[i] >= '0' && format[i] <= '9')
        precision = precision * 10 + (format[i++] - '0');
    }
    // A directive cut off by the end of the format, such as a trailing "%5", produces nothing and
    // ends the output.
    if (i >= format.size()) break;
    char verb = format[i];
    // Arguments are taken in order. A verb past the last one prints %!verb(MISSING) without
    // consuming anything.
    if (next >= args.size()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    const FormatArg& a = args[next++];
    std::string text;
    bool numeric = false;
    switch (verb) {
      case 'w':
        if (const auto* e = std::get_if<const Error*>(&a.value)) {
          // Only the first %w error is recorded, and only when the caller gave somewhere to put
          // it; Sprintf passes none.
          if (wrapped != nullptr && *wrapped == nullptr) *wrapped = *e;
          text = (*e)->Message();
        } else {
          text = ArgText(a);
        }
        break;
      case 'q':
        if (const auto* ch = std::get_if<char32_t>(&a.value)) {
          std::string s;
          Append(s, *ch);
          text = "'" + s + "'";
        } else {
          text = Quote(ArgText(a));
        }
        break;
      case 'c':
        if (const auto* ch = std::get_if<char32_t>(&a.value)) {
          Append(text, *ch);
        } else if (const auto* n = std::get_if<std::int64_t>(&a.value)) {
          Append(text, static_cast<char32_t>(*n));
        } else {
          text = "%!c(" + ArgText(a) + ")";
        }
        break;
      case 'd':
        numeric = true;
        if (std::holds_alternative<std::int64_t>(a.value) || std::holds_alternative<std::uint64_t>(a.value)) {
          text = ArgText(a);
          // With the '+' flag a non-negative number gains a sign, e.g. %+d of 5 gives "+5".
          if (plus && text[0] != '-') text = "+" + text;
        } else if (const auto* ch = std::get_if<char32_t>(&a.value)) {
          text = std::to_string(static_cast<std::uint32_t>(*ch));
        } else {
          text = "%!d(" + ArgText(a) + ")";
        }
        break;
      case 'x':
      case 'X': {
        char buf[32];
        if (const auto* n = std::get_if<std::int64_t>(&a.value)) {
          // A negative signed value prints as its two's-complement bits, so %x of -1 gives sixteen
          // f digits.
          std::snprintf(buf, sizeof buf, verb == 'x' ? "%llx" : "%llX", static_cast<unsigned long long>(*n));
          text = buf;
        } else if (const auto* u = std::get_if<std::uint64_t>(&a.value)) {
          std::snprintf(buf, sizeof buf, verb == 'x' ? "%llx" : "%llX", static_cast<unsigned long long>(*u));
          text = buf;
        } else {
          static constexpr char kLower[] = "0123456789abcdef", kUpper[] = "0123456789ABCDEF";
          const char* digits = verb == 'x' ? kLower : kUpper;
          // Any other argument shows its default text as two hex digits per byte, e.g. %x of "hi"
          // gives "6869".
          for (unsigned char ch : ArgText(a)) {
            text += digits[ch >> 4];
            text += digits[ch & 15];
          }
        }
        numeric = true;
        break;
      }
      case 'f':
      case 'g':
      case 'e': {
        double d = 0;
        if (const auto* f = std::get_if<double>(&a.value))
          d = *f;
        else if (const auto* n = std::get_if<std::int64_t>(&a.value))
          d = static_cast<double>(*n);
        else if (const auto* u = std::get_if<std::uint64_t>(&a.value))
          d = static_cast<double>(*u);
        else {
          text = std::string("%!") + verb + "(" + ArgText(a) + ")";
          break;
        }
        // %g without a precision uses the shortest round-trip form instead of C's six significant
        // digits.
        if (verb == 'g' && precision < 0) {
          text = ShortestDouble(d);
        } else {
          // Builds "%.*f", "%.*g" or "%.*e" so the precision is passed as an argument; no
          // precision means 6, as in C.
          char pattern[8] = {'%', '.', '*', verb, 0};
          char buf[512];
          std::snprintf(buf, sizeof buf, pattern, precision < 0 ? 6 : precision, d);
          text = buf;
        }
        if (plus && !text.empty() && text[0] != '-') text = "+" + text;
        numeric = true;
        break;
      }
      case 's':
      case 'v':
      case 'T':
      case 't':
        text = ArgText(a);
        // Only %s honours a precision, cutting the text to that many bytes rather than characters.
        if (verb == 's' && precision >= 0 && static_cast<size_t>(precision) < text.size())
          text.resize(precision);
        break;
      default:
        text = std::string("%!") + verb + "(" + ArgText(a) + ")";
        break;
    }
    // Width counts bytes. '-' pads with spaces on the right, and '0' pads numeric verbs with zeros
    // after any sign, e.g. %05d of -42 gives "-0042". Otherwise spaces go on the left.
    if (static_cast<int>(text.size()) < width) {
      size_t pad = static_cast<size_t>(width) - text.size();
      if (left) {
        text.append(pad, ' ');
      } else if (zero && numeric) {
        size_t at = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
        text.insert(at, pad, '0');
      } else {
        text.insert(0, pad, ' ');
      }
    }
    out += text;
  }
  return out;
}

}  // namespace detail
}  // namespace tessary
