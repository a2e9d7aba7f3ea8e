#pragma once
// The 128-bit decimal of the database (IEEE 754-2008 decimal128 in the binary integer decimal
// encoding): 34 significant digits, exponents from -6176 to 6111. Only what the program needs:
// reading the decimal text form exactly and writing the canonical text form.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tessary::xjson {

class Decimal128 {
 public:
  // Positive zero with exponent 0 ("0").
  Decimal128() = default;
  Decimal128(std::uint64_t high, std::uint64_t low) : high_(high), low_(low) {}

  // Reads "NaN", "Infinity", "Inf" (any letter case, optional sign) or a decimal number with an
  // optional fraction and exponent. A number that cannot be held exactly (more than 34
  // significant digits that are not trailing zeros, or an exponent out of range that cannot be
  // absorbed by the coefficient) is an error; nothing is rounded.
  static Result<Decimal128> Parse(std::string_view text);

  // The canonical text form: "NaN", "Infinity", "-Infinity", plain digits when the exponent is
  // not positive and the adjusted exponent is at least -6, otherwise scientific with "E".
  std::string String() const;

  std::uint64_t High() const { return high_; }
  std::uint64_t Low() const { return low_; }
  bool IsNaN() const;
  bool IsInf() const;
  bool Negative() const { return (high_ >> 63) != 0; }

  friend bool operator==(const Decimal128&, const Decimal128&) = default;

 private:
  std::uint64_t high_ = 0x3040000000000000ULL;  // exponent 0, coefficient 0
  std::uint64_t low_ = 0;
};

}  // namespace tessary::xjson
