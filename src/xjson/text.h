#pragma once
// The JSON text both the Extended JSON writer and the configuration file writer produce: string
// escapes, number texts and the nesting limit of the readers. One copy of each, so that what one
// side writes the other reads back unchanged.
#include <string>
#include <string_view>

namespace tessary::xjson {

// Documents and lists may be nested this deep; one more fails. The Extended JSON reader fails
// with "read size limit exceeded", the configuration file reader with "exceeded max depth".
inline constexpr int kMaxNesting = 150;

struct EscapeOptions {
  // \b and \f as two-character escapes (Extended JSON); the configuration files write them as
  // \u0008 and \u000c like the other control characters.
  bool ShortControls = true;
  // The text is already the body of a JSON string, written by another encoder: its backslash
  // sequences are copied as they stand.
  bool Escaped = false;
};

// Appends the body of a JSON string (without quotes): the usual escapes, control characters as
// \u00XX, "<", ">" and "&" as \u003c, \u003e and \u0026 so that the text can sit inside HTML,
// U+2028 and U+2029 as \u escapes since they end a line in JavaScript source, and \ufffd in place
// of each byte that is not valid UTF-8.
void AppendEscaped(std::string& out, std::string_view s, EscapeOptions options = {});
// The same with the quotes around it.
void AppendQuoted(std::string& out, std::string_view s, EscapeOptions options = {});
std::string QuoteString(std::string_view s);

// What a one-letter escape after a backslash stands for (", \, /, b, f, n, r, t), or -1 for any
// other letter; \u escapes are read by the reader itself.
int Unescape(char letter);

// \u escapes carry UTF-16 units: a high surrogate followed by a low one is one character, and a
// surrogate on its own stands for U+FFFD.
inline bool IsHighSurrogate(char32_t u) { return u >= 0xD800 && u < 0xDC00; }
inline bool IsLowSurrogate(char32_t u) { return u >= 0xDC00 && u < 0xE000; }
inline char32_t JoinSurrogates(char32_t high, char32_t low) {
  return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

// The shortest text that reads back to the same finite number, as plain JSON writes it: plain
// digits from 1e-6 up to below 1e21, exponent form outside that, with a one-digit negative
// exponent written without its leading zero ("1e-7", "1e+21"). The float overload is shortest
// for a 32-bit float.
std::string FormatNumber(double d);
std::string FormatNumber(float f);

// Shortest decimal text without exponent that reads back to the same double ("1.5", "100",
// "1" followed by 21 zeros for 1e21, "-0"). NaN and infinities give "NaN", "Infinity",
// "-Infinity".
std::string FormatDouble(double d);

}  // namespace tessary::xjson
