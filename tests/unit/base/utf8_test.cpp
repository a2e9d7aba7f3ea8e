// The UTF-8 decoder every reader, writer and the terminal width count rely on.
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace tessary::utf8 {
namespace {

TEST(UTF8, DecodeTakesValidSequencesOnly) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t len;  // 0: not valid
    char32_t cp;
  };
  const Case kCases[] = {
      {"ASCII", "a", 1, U'a'},
      {"NUL", std::string(1, '\0'), 1, 0},
      {"two bytes, lowest", "\xc2\x80", 2, 0x80},
      {"three bytes", "\xe2\x82\xac", 3, 0x20AC},
      {"last before the surrogates", "\xed\x9f\xbf", 3, 0xD7FF},
      {"replacement character itself", "\xef\xbf\xbd", 3, 0xFFFD},
      {"four bytes", "\xf0\x9f\x98\x80", 4, 0x1F600},
      {"highest code point", "\xf4\x8f\xbf\xbf", 4, 0x10FFFF},
      {"continuation byte as a lead", "\x80", 0, 0},
      {"overlong two bytes", "\xc0\xaf", 0, 0},
      {"overlong two bytes, C1", "\xc1\xbf", 0, 0},
      {"overlong three bytes", "\xe0\x9f\xbf", 0, 0},
      {"overlong four bytes", "\xf0\x8f\xbf\xbf", 0, 0},
      {"surrogate half", "\xed\xa0\x80", 0, 0},
      {"past U+10FFFF", "\xf4\x90\x80\x80", 0, 0},
      {"lead F5", "\xf5\x80\x80\x80", 0, 0},
      {"lead FF", "\xff", 0, 0},
      {"cut short", "\xe2\x82", 0, 0},
      {"bad continuation", "\xe2\x28\xa1", 0, 0},
  };
  for (const Case& c : kCases) {
    char32_t cp = 0;
    // Decode reads one sequence at offset 0, writes the code point into cp and returns the byte
    // length; a result of 0 marks rejection, which the named rows expect for stray continuation
    // bytes, overlong forms, surrogates, values past the top of Unicode, bad leads and truncated
    // sequences.
    EXPECT_EQ(Decode(c.text, 0, cp), c.len) << c.name;
    // Only accepted rows are checked for their code point and round trip, since rejected rows
    // carry no expected code point.
    if (c.len != 0) {
      EXPECT_EQ(cp, c.cp) << c.name;
      // Appending the code point gives back the same bytes.
      std::string out;
      Append(out, cp);
      EXPECT_EQ(out, c.text) << c.name;
    }
  }
}

TEST(UTF8, AppendOrReplaceReplacesEachBadByte) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case kCases[] = {
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"\xff\xfe", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xe2\x82", "\xef\xbf\xbd\xef\xbf\xbd"},  // a cut sequence: one replacement per byte
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xc3(", "\xef\xbf\xbd("},
  };
  for (const Case& c : kCases) {
    std::string out;
    // The loop advances by whatever AppendOrReplace consumed; the ASSERT below ends the case if it
    // ever consumed nothing, which would otherwise loop forever.
    for (std::size_t i = 0; i < c.text.size();) {
      const std::size_t used = AppendOrReplace(out, c.text, i);
      ASSERT_GE(used, 1u);
      i += used;
    }
    // Each invalid byte becomes its own replacement character and decoding resumes at the next
    // byte, so a valid character right after a broken lead survives.
    EXPECT_EQ(out, c.want) << c.text;
  }
}

}  // namespace
}  // namespace tessary::utf8
