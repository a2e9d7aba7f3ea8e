/*
 * Writes JSON text. AppendEscaped scans a string once, copying runs of bytes that need no escape
 * whole and replacing the rest with escapes, and AppendQuoted and QuoteString wrap that in quotes.
 * Unescape maps escape letters back for the reader. The number formatters go through std::to_chars
 * and choose fixed or exponent form by magnitude.
 */
#include "xjson/text.h"

#include <charconv>
#include <cmath>

#include "base/utf8.h"

namespace tessary::xjson {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendU(std::string& out, unsigned code) {
  out += "\\u";
  out += kHex[(code >> 12) & 0xF];
  out += kHex[(code >> 8) & 0xF];
  out += kHex[(code >> 4) & 0xF];
  out += kHex[code & 0xF];
}

template <class F>
std::string formatNumber(F f) {
  char buf[128];  // fixed notation is used below 1e21 only, so 22 digits and a fraction at most
  const F a = std::fabs(f);
  // Zero is excluded from the test, so it is written in fixed form as "0".
  const bool exp = a != 0 && (a < F(1e-6) || a >= F(1e21));
  auto r =
      std::to_chars(buf, buf + sizeof buf, f, exp ? std::chars_format::scientific : std::chars_format::fixed);
  std::string s(buf, r.ptr);
  const std::size_t n = s.size();
  // to_chars writes at least two exponent digits, as in "1e-07"; the zero is dropped to give
  // "1e-7". Only negative exponents are shortened, so "1e+21" stays as it is.
  if (exp && n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') s.erase(n - 2, 1);
  return s;
}

}  // namespace

void AppendEscaped(std::string& out, std::string_view s, EscapeOptions options) {
  // Runs of bytes that need no escape are appended whole: configuration trees are mostly such text.
  std::size_t i = 0;
  std::size_t start = 0;
  auto flush = [&](std::size_t upto) {
    if (upto > start) out.append(s.data() + start, upto - start);
  };
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c >= 0x20 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&') {
        ++i;
        continue;
      }
      flush(i);
      // A backslash that is the last byte has no sequence to copy and falls through to be escaped
      // as "\\\\".
      if (options.Escaped && c == '\\' && i + 1 < s.size()) {
        // Copy the escape sequence as it stands; \u sequences carry four more digits.
        std::size_t len = s[i + 1] == 'u' ? 6 : 2;
        if (i + len > s.size()) len = s.size() - i;
        out.append(s.data() + i, len);
        i += len;
        start = i;
        continue;
      }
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
        case '\b':
          if (options.ShortControls) {
            out += "\\b";
          } else {
            appendU(out, c);
          }
          break;
        case '\f':
          if (options.ShortControls) {
            out += "\\f";
          } else {
            appendU(out, c);
          }
          break;
        default:
          appendU(out, c);
      }
      ++i;
      start = i;
      continue;
    }
    char32_t cp = 0;
    const std::size_t len = utf8::Decode(s, i, cp);
    // A zero width from utf8::Decode marks an invalid byte, and only that one byte is replaced;
    // decoding resumes at the next byte.
    if (len == 0) {
      flush(i);
      out += "\\ufffd";
      ++i;
      start = i;
    } else if (cp == 0x2028 || cp == 0x2029) {
      flush(i);
      appendU(out, cp);
      i += len;
      start = i;
    } else {
      i += len;
    }
  }
  flush(i);
}

void AppendQuoted(std::string& out, std::string_view s, EscapeOptions options) {
  out.push_back('"');
  AppendEscaped(out, s, options);
  out.push_back('"');
}

std::string QuoteString(std::string_view s) {
  std::string out;
  AppendQuoted(out, s);
  return out;
}

int Unescape(char letter) {
  switch (letter) {
    case '"':
      return '"';
    case '\\':
      return '\\';
    case '/':
      return '/';
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    default:
      return -1;
  }
}

std::string FormatNumber(double d) { return formatNumber(d); }
std::string FormatNumber(float f) { return formatNumber(f); }

std::string FormatDouble(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
  char buf[400];  // the longest fixed form of a double is under 330 characters
  // Fixed format without a precision gives the shortest digits that read back to the same double.
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

}  // namespace tessary::xjson
