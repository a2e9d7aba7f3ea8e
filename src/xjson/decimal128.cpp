/*
 * Converts between decimal text and the 128-bit decimal layout kept in two 64-bit words. Parse
 * peels off the sign and the special names, collects the significant digits and a power-of-ten
 * exponent, and fits them into range without rounding: it drops trailing zeros or pads the
 * coefficient with zeros, or it fails. It then packs the sign, the biased exponent and the
 * coefficient into high_ and low_. String unpacks the same fields, reads coefficients wider than
 * 34 digits as zero, and picks plain or scientific text from the exponent.
 */
#include "xjson/decimal128.h"

#include <algorithm>
#include <cctype>

#include "base/format.h"

namespace tessary::xjson {
namespace {

using u128 = unsigned __int128;

// With the bias, the exponent range maps to 0 through 12287 (-6176 + 6176 and 6111 + 6176), which
// fits the 14-bit field that String masks with 0x3fff.
constexpr int kMaxDigits = 34;
constexpr int kMinExponent = -6176;
constexpr int kMaxExponent = 6111;
constexpr int kExponentBias = 6176;

// These are whole high words: the sign bit is clear and the low word is zero.
constexpr std::uint64_t kNaNHigh = 0x7c00000000000000ULL;
constexpr std::uint64_t kInfHigh = 0x7800000000000000ULL;
constexpr std::uint64_t kSignBit = 0x8000000000000000ULL;

// Requires equal length, so "infin" or "nanx" never match a special name.
bool equalFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

Error parseError(std::string_view text, std::string_view why) {
  return Errorf("cannot parse %q as a decimal128: %s", text, why);
}

}  // namespace

// Both tests look at the same five bits below the sign. The NaN pattern contains the Inf pattern,
// so IsInf has to compare for equality rather than test for a subset of the bits.
bool Decimal128::IsNaN() const { return (high_ & 0x7c00000000000000ULL) == kNaNHigh; }
bool Decimal128::IsInf() const { return (high_ & 0x7c00000000000000ULL) == kInfHigh; }

Result<Decimal128> Decimal128::Parse(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // The sign is dropped here, so "-nan" gives the same positive NaN as "nan".
  if (equalFold(s, "nan")) return Decimal128(kNaNHigh, 0);
  if (equalFold(s, "inf") || equalFold(s, "infinity")) {
    return Decimal128(kInfHigh | (negative ? kSignBit : 0), 0);
  }

  // Significant digits without leading zeros, and the exponent they are scaled by.
  std::string digits;
  // Each digit after the point lowers the exponent by one. Leading zeros count for that but are
  // not kept: "0.0120" gives digits "120" and exponent -4, which is 120 × 10^-4.
  long long exponent = 0;
  bool sawDigit = false;
  bool sawPoint = false;
  std::size_t i = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '.') {
      if (sawPoint) return Fail(parseError(text, "invalid syntax"));
      sawPoint = true;
      continue;
    }
    // The first character that is neither a digit nor a point ends the mantissa and must start an
    // exponent.
    if (c < '0' || c > '9') break;
    sawDigit = true;
    if (sawPoint) --exponent;
    if (digits.empty() && c == '0') continue;
    digits.push_back(c);
  }
  // Rejects "", "." and a bare sign, which have no digit at all.
  if (!sawDigit) return Fail(parseError(text, "invalid syntax"));
  if (i < s.size()) {
    if (s[i] != 'e' && s[i] != 'E') return Fail(parseError(text, "invalid syntax"));
    ++i;
    bool expNegative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      expNegative = s[i] == '-';
      ++i;
    }
    // "1e" and "1e-" have no exponent digits and are refused.
    if (i == s.size()) return Fail(parseError(text, "invalid syntax"));
    long long e = 0;
    for (; i < s.size(); ++i) {
      if (s[i] < '0' || s[i] > '9') return Fail(parseError(text, "invalid syntax"));
      // Saturate: any exponent this large is out of range whatever the digits are.
      if (e < 100'000'000) e = e * 10 + (s[i] - '0');
    }
    // "1.5e3" gives digits "15", a fraction exponent of -1, and a final exponent of 2.
    exponent += expNegative ? -e : e;
  }

  // "0e99999" becomes zero with exponent 6111, and "-0" stays negative zero.
  if (digits.empty()) {
    // Zero keeps its sign; its exponent is clamped into range rather than refused.
    exponent = std::clamp<long long>(exponent, kMinExponent, kMaxExponent);
  } else {
    // Too many digits or an exponent below the range: drop trailing zeros, never other digits.
    while (static_cast<int>(digits.size()) > kMaxDigits || exponent < kMinExponent) {
      // Each dropped zero raises the exponent by one, so the value stays exact. A 35-digit number
      // ending in 0 becomes 34 digits with the exponent one higher.
      if (digits.back() != '0') {
        return Fail(parseError(text, static_cast<int>(digits.size()) > kMaxDigits
                                         ? "value has more than 34 significant digits"
                                         : "value is too small to be held exactly"));
      }
      digits.pop_back();
      ++exponent;
    }
    // An exponent above the range: move it into the coefficient while there is room.
    while (exponent > kMaxExponent) {
      // "1e6112" becomes digits "10" with exponent 6111. Each appended zero takes one from the
      // exponent until it is in range or the 34 digits are full.
      if (static_cast<int>(digits.size()) >= kMaxDigits) {
        return Fail(parseError(text, "value is too large"));
      }
      digits.push_back('0');
      --exponent;
    }
  }

  // At most 34 digits, so the value is below 10^34 and needs at most 113 bits: 49 go in the high
  // word and 64 in the low word.
  u128 coefficient = 0;
  for (char c : digits) coefficient = coefficient * 10 + static_cast<unsigned>(c - '0');
  // biased lies between 0 and 12287 here. The shift by 49 places it in bits 49 through 62, just
  // under the sign bit.
  auto biased = static_cast<std::uint64_t>(exponent + kExponentBias);
  std::uint64_t high = (negative ? kSignBit : 0) | (biased << 49) |
                       (static_cast<std::uint64_t>(coefficient >> 64) & 0x1ffffffffffffULL);
  auto low = static_cast<std::uint64_t>(coefficient);
  return Decimal128(high, low);
}

std::string Decimal128::String() const {
  if (IsNaN()) return "NaN";
  if (IsInf()) return Negative() ? "-Infinity" : "Infinity";

  int biased;
  u128 coefficient;
  // Both bits just below the sign set marks the second coefficient form, where the exponent field
  // starts two bits lower.
  if ((high_ >> 61 & 3) == 3) {
    // The second form puts an implicit 100 in front of the coefficient bits, which makes it at
    // least 2^113, above the largest coefficient: such values read as zero.
    biased = static_cast<int>(high_ >> 47 & 0x3fff);
    coefficient = 0;
  } else {
    biased = static_cast<int>(high_ >> 49 & 0x3fff);
    coefficient = (static_cast<u128>(high_ & 0x1ffffffffffffULL) << 64) | low_;
    static const u128 kMaxCoefficient = [] {
      u128 m = 1;
      for (int i = 0; i < kMaxDigits; ++i) m *= 10;
      return m - 1;
    }();
    // Any pattern above 34 nines reads as zero, with its exponent kept.
    if (coefficient > kMaxCoefficient) coefficient = 0;
  }
  int exponent = biased - kExponentBias;

  std::string digits;
  if (coefficient == 0) {
    digits = "0";
  } else {
    while (coefficient != 0) {
      digits.push_back(static_cast<char>('0' + static_cast<int>(coefficient % 10)));
      coefficient /= 10;
    }
    std::reverse(digits.begin(), digits.end());
  }

  std::string out;
  if (Negative()) out.push_back('-');
  int n = static_cast<int>(digits.size());
  // adjusted is the exponent of the first digit. Digits "12345" with exponent -2 give adjusted 2,
  // point 3 and the text "123.45".
  int adjusted = exponent + n - 1;
  // Coefficient 1 with exponent -7 gives adjusted -7 and "1E-7". Coefficient 1 with exponent 2
  // gives "1E+2", because any positive exponent forces scientific form.
  if (exponent <= 0 && adjusted >= -6) {
    if (exponent == 0) {
      out += digits;
    } else {
      int point = n + exponent;  // digits before the decimal point
      if (point > 0) {
        out.append(digits, 0, static_cast<std::size_t>(point));
        out.push_back('.');
        out.append(digits, static_cast<std::size_t>(point));
      } else {
        // Digits "5" with exponent -3 give point -2, so two zeros follow "0." and the text is
        // "0.005".
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
      }
    }
  } else {
    out.push_back(digits[0]);
    if (n > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('E');
    if (adjusted >= 0) out.push_back('+');
    out += std::to_string(adjusted);
  }
  return out;
}

}  // namespace tessary::xjson
