#pragma once
// Parsers for the texts held by wrappers, shared by the interpreter and its tests.
#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "xjson/value.h"

namespace tessary::xjson::internal {

// A signed integer of `bits` bits: decimal, or with a 0x, 0o or 0b prefix when `prefixes` is
// set; an optional sign in front.
enum class Prefixes { kNo, kYes };
Result<std::int64_t> ParseInt(std::string_view s, int bits, Prefixes prefixes);

// "NaN", "Infinity", "-Infinity" or a decimal floating-point text.
Result<double> ParseDouble(std::string_view s);

// RFC 3339 with optional fraction of seconds and a zone of "Z" or an offset.
Result<Date> ParseRFC3339(std::string_view s);

// The value of one hexadecimal digit (either case), or -1.
inline int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Standard base64 with padding.
Result<std::string> DecodeBase64(std::string_view s);
std::string EncodeBase64(std::string_view bytes);

}  // namespace tessary::xjson::internal
