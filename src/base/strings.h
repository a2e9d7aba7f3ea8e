#pragma once
// Small text helpers for protocol and file-format text, which is ASCII wherever case or blanks
// matter: header and parameter names, schemes, keywords, flag values. Bytes outside ASCII pass
// through unchanged, so UTF-8 text is never damaged.
#include <cstddef>
#include <string>
#include <string_view>

namespace tessary {

// `s` with the ASCII letters A-Z lower-cased.
inline std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// For hand-written parsers of fixed layouts (dates, times): each reads at `pos`, advances `pos`
// past what it read and returns true, or returns false and leaves `pos` and `out` as they were.
// Exactly `n` decimal digits.
inline bool ConsumeDigits(std::string_view s, std::size_t& pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  pos += n;
  out = v;
  return true;
}
// The character `c`.
inline bool ConsumeChar(std::string_view s, std::size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

// `s` without leading and trailing blanks (space, tab, carriage return, line feed).
inline std::string TrimBlanks(std::string_view s) {
  constexpr std::string_view kBlanks = " \t\r\n";
  auto b = s.find_first_not_of(kBlanks);
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(kBlanks) - b + 1));
}

}  // namespace tessary
