// Decimal128: the encoding of parsed texts and the canonical string form.
#include "xjson/decimal128.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace tessary::xjson {
namespace {

TEST(Decimal128, ParsesToTheBinaryIntegerDecimalEncoding) {
  struct Case {
    const char* text;
    std::uint64_t high;
    std::uint64_t low;
  };
  const Case cases[] = {
      {"0", 0x3040000000000000ULL, 0},
      {"-0", 0xB040000000000000ULL, 0},
      {"1", 0x3040000000000000ULL, 1},
      {"-1", 0xB040000000000000ULL, 1},
      {"0.1", 0x303E000000000000ULL, 1},
      {"+12.345e+2", 0x303E000000000000ULL, 12345},  // 12345E-1
      {"1E-6176", 0x0000000000000000ULL, 1},
      {"9.999999999999999999999999999999999E+6144", 0x5FFFED09BEAD87C0ULL, 0x378D8E63FFFFFFFFULL},
      {"NaN", 0x7C00000000000000ULL, 0},
      {"-nan", 0x7C00000000000000ULL, 0},
      {"Infinity", 0x7800000000000000ULL, 0},
      {"-inf", 0xF800000000000000ULL, 0},
  };
  for (const Case& c : cases) {
    auto d = Decimal128::Parse(c.text);
    ASSERT_TRUE(d) << c.text << ": " << d.error().Message();
    EXPECT_EQ(d->High(), c.high) << c.text;
    EXPECT_EQ(d->Low(), c.low) << c.text;
  }
}

TEST(Decimal128, CanonicalStrings) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"0", "0"},
      {"-0", "-0"},
      {"0.00", "0.00"},
      {"-0.0", "-0.0"},
      {"1.10", "1.10"},
      {"1E3", "1E+3"},
      {"1000", "1000"},
      {"0.001234", "0.001234"},
      {"0.000001", "0.000001"},
      {"0.0000001", "1E-7"},
      {"123E-10", "1.23E-8"},
      {"-1.50E+3", "-1.50E+3"},
      {"00012.3400", "12.3400"},
      {"1234567890123456789012345678901234", "1234567890123456789012345678901234"},
      // Trailing zeros beyond 34 digits are absorbed by the exponent.
      {"12345678901234567890123456789012340", "1.234567890123456789012345678901234E+34"},
      // An exponent above the range moves into the coefficient.
      {"1E+6144", "1.000000000000000000000000000000000E+6144"},
      // Zeros clamp their exponent instead of failing.
      {"0E-8000", "0E-6176"},
      {"-0E+8000", "-0E+6111"},
      {"10E-6177", "1E-6176"},
      {"Infinity", "Infinity"},
      {"-Inf", "-Infinity"},
      {"NaN", "NaN"},
  };
  for (const Case& c : cases) {
    auto d = Decimal128::Parse(c.in);
    ASSERT_TRUE(d) << c.in << ": " << d.error().Message();
    EXPECT_EQ(d->String(), c.want) << c.in;
    // The canonical form reads back to the same bits.
    auto again = Decimal128::Parse(d->String());
    ASSERT_TRUE(again) << c.want;
    EXPECT_EQ(*again, *d) << c.want;
  }
}

TEST(Decimal128, StringOfUnusualEncodings) {
  // A coefficient above 34 nines, and the second combination form, both read as zero.
  EXPECT_EQ(Decimal128(0x3041ED09BEAD87C0ULL, 0x378D8E6400000000ULL).String(), "0");
  EXPECT_EQ(Decimal128(0x6C10000000000000ULL, 0).String(), "0");
  // Signalling NaN and NaN with a sign are still "NaN".
  EXPECT_EQ(Decimal128(0xFE00000000000000ULL, 12).String(), "NaN");
}

TEST(Decimal128, RefusesWhatItCannotHoldExactly) {
  const char* cases[] = {
      "",
      ".",
      "1.2.3",
      "1e",
      "1e+",
      "e5",
      "1x",
      " 1",
      "Infinit",
      "12345678901234567890123456789012345",  // 35 significant digits
      "1E+6145",
      "1E-6177",
      "1E999999999999999999999",
  };
  for (const char* text : cases) {
    EXPECT_FALSE(Decimal128::Parse(text)) << text;
  }
}

}  // namespace
}  // namespace tessary::xjson
