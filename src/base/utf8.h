#pragma once
// The one UTF-8 decoder: decoding one sequence, appending a code point, and copying text with
// U+FFFD in place of each byte that does not start a valid sequence.
#include <cstddef>
#include <string>
#include <string_view>

namespace tessary::utf8 {

// Decodes the sequence starting at s[i] into `cp`; returns its length, or 0 when it is not valid
// UTF-8 (overlong forms, surrogates and values past U+10FFFF included).
inline std::size_t Decode(std::string_view s, std::size_t i, char32_t& cp) {
  auto b = static_cast<unsigned char>(s[i]);
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + len > s.size()) return 0;
  if (len == 1) {
    cp = b;
    return 1;
  }
  cp = b & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

inline void Append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

inline constexpr char32_t kReplacement = 0xFFFD;

// Appends the sequence starting at s[i] and returns its length; when it is not valid, appends
// U+FFFD instead and returns 1, so that each bad byte is replaced by one character of its own.
inline std::size_t AppendOrReplace(std::string& out, std::string_view s, std::size_t i) {
  char32_t cp = 0;
  const std::size_t len = Decode(s, i, cp);
  if (len == 0) {
    Append(out, kReplacement);
    return 1;
  }
  out.append(s.data() + i, len);
  return len;
}

}  // namespace tessary::utf8
