#pragma once
// UTF-8 decoding shared by the reader and the writer, so that both replace the same invalid
// bytes with U+FFFD.
#include <cstdint>
#include <string>
#include <string_view>

namespace tessary::xjson::internal {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes the code point at the start of `s` (not empty). On invalid input (a bad lead or
// continuation byte, an overlong form, a surrogate, a value above U+10FFFF or a truncated
// sequence) returns U+FFFD with a width of 1, so that each bad byte is replaced by itself.
struct Rune {
  char32_t cp;
  std::size_t width;
};
Rune DecodeRune(std::string_view s);

void AppendUTF8(std::string& out, char32_t cp);

}  // namespace tessary::xjson::internal
