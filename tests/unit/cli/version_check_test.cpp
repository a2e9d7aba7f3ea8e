// Semantic-version parsing and precedence, which decide whether the update notice is shown, and
// the quoting of the address the notice suggests to download.
#include "cli/version_check.h"

#include <gtest/gtest.h>

namespace tessary::cli {
namespace {

TEST(SemVer, Precedence) {
  struct Case {
    const char* a;
    const char* b;
    int want;  // sign of CompareSemVer(a, b)
  };
  const Case cases[] = {
      {"2.1.4", "2.1.4", 0},
      {"2.1.4", "2.1.5", -1},
      {"2.10.0", "2.9.9", 1},
      {"10.0.0", "9.99.99", 1},
      {"2.1.5-beta.1", "2.1.4", 1},
      {"2.1.5-beta.1", "2.1.5", -1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},  // numeric below alphanumeric
      {"1.0.0-beta.2", "1.0.0-beta.11", -1},      // numeric identifiers compare as numbers
      {"1.0.0-rc.1", "1.0.0-beta.11", 1},
      {"1.0.0+build.5", "1.0.0", 0},  // build metadata has no precedence
  };
  for (const auto& c : cases) {
    auto a = ParseSemVer(c.a), b = ParseSemVer(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    int got = CompareSemVer(*a, *b);
    // (got > 0) - (got < 0) folds any integer to -1, 0 or 1; a result of 7 becomes 1 - 0 = 1.
    EXPECT_EQ((got > 0) - (got < 0), c.want) << c.a << " vs " << c.b;
    int back = CompareSemVer(*b, *a);
    EXPECT_EQ((back > 0) - (back < 0), -c.want) << c.b << " vs " << c.a;
  }
}

TEST(SemVer, ParseRejectsWhatIsNotASemanticVersion) {
  // Each string breaks the grammar one way: a leading v, too few or too many parts, a leading
  // zero, an empty or double-dotted pre-release, a zero-led numeric identifier, an empty build, a
  // letter part, a space, and a twenty-digit major.
  for (const char* bad : {"", "v1.2.3", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-beta..1", "1.2.3-01",
                          "1.2.3+", "1.2.x", "1.2.3-be ta", "99999999999999999999.0.0"}) {
    EXPECT_FALSE(ParseSemVer(bad)) << bad;
  }
  auto v = ParseSemVer("2.1.5-beta.1+sha.abc");
  ASSERT_TRUE(v);
  // String() keeps the pre-release but drops the build metadata, in line with build metadata
  // having no precedence.
  EXPECT_EQ(v->String(), "2.1.5-beta.1");
}

// Text made only of characters such as : / % , = + @ ~ passes bare. Anything else is wrapped in
// single quotes, an embedded quote becomes '\'' and the empty string becomes ''.
TEST(ShellWord, QuotesWhatAShellWouldReadOtherwise) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"https://downloads.tessary.test/tessary-cli/linux-amd64/tessary",
       "https://downloads.tessary.test/tessary-cli/linux-amd64/tessary"},
      {"http://127.0.0.1:9/a%20b,c=d+e@f~g", "http://127.0.0.1:9/a%20b,c=d+e@f~g"},
      {"https://d.test/get?os=linux&v=2", "'https://d.test/get?os=linux&v=2'"},
      {"https://d.test/$(id)`id`;rm -rf ~", "'https://d.test/$(id)`id`;rm -rf ~'"},
      {"https://d.test/it's", "'https://d.test/it'\\''s'"},
      {"a\nb", "'a\nb'"},
      {"", "''"},
  };
  for (const auto& c : cases) EXPECT_EQ(ShellWord(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace tessary::cli
