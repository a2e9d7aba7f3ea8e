// Text from a server or a file reaches the terminal with its control characters made visible.
#include <gtest/gtest.h>

#include "terminal/log.h"
#include "terminal/stdlog.h"
#include "terminal/style.h"

namespace tessary::terminal {
namespace {

// Restores the global styling switch, since whether Visible keeps styling codes depends on it.
class VisibleTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = CurrentStyling(); }
  void TearDown() override { SetStyling(saved_); }

 private:
  Styling saved_ = Styling::kOff;
};

TEST_F(VisibleTest, ControlCharactersBecomeEscapes) {
  SetStyling(Styling::kOff);
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  } cases[] = {
      {"clear screen", "app\x1b[2J\x1b[H", "app\\x1b[2J\\x1b[H"},
      {"window title", "\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
      {"clipboard", "\x1b]52;c;ZWNobyBoaQ==\x1b\\", "\\x1b]52;c;ZWNobyBoaQ==\\x1b\\"},
      {"carriage return and backspace", "ok\rfake\b", "ok\\x0dfake\\x08"},
      {"delete and NUL",
       std::string("a\x7f"
                   "b\0c",
                   5),
       "a\\x7fb\\x00c"},
      {"C1 control sequence introducer",
       "x\xc2\x9b"
       "31m",
       "x\\u009b31m"},
      {"byte that is not UTF-8", "bad\xff\x9b", "bad\\xff\\x9b"},
      {"line feed, tab and other text stay", "line one\n\tcaf\xc3\xa9 \xe2\x9c\x93",
       "line one\n\tcaf\xc3\xa9 \xe2\x9c\x93"},
  };
  for (const auto& c : cases) EXPECT_EQ(Visible(c.in), c.want) << c.name;
  // Made visible once, text stays as it is.
  for (const auto& c : cases) EXPECT_EQ(Visible(Visible(c.in)), c.want) << c.name;
}

TEST_F(VisibleTest, OwnStylingIsKeptOnlyWhileStylingIsOn) {
  SetStyling(Styling::kOn);
  // With styling on, the exact bold sequence produced by Bold is kept, while a foreign color
  // sequence is still escaped.
  EXPECT_EQ(Visible(Bold("name") + "\x1b[31m"), "\x1b[1mname\x1b[0m\\x1b[31m");
  SetStyling(Styling::kOff);
  // With styling off, even that bold sequence is escaped.
  EXPECT_EQ(Visible("\x1b[1mname\x1b[0m"), "\\x1b[1mname\\x1b[0m");
}

TEST_F(VisibleTest, TextRecordsAreSafeAndJSONStaysAsItIs) {
  SetStyling(Styling::kOff);
  const Error err("failed to find app \"\x1b]0;title\x07\"");
  auto text = NewErrorLog(err).Print(OutputFormat());
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "failed to find app \"\\x1b]0;title\\x07\"");
  auto json = NewErrorLog(err).Print(*OutputFormat::Parse("json"));
  ASSERT_TRUE(json);
  EXPECT_NE(json->find(R"(\u001b]0;title\u0007)"), std::string::npos) << *json;

  // Table columns line up with what is shown.
  auto table = NewTableLog("Apps", {"Name", "ID"},
                           {{{"Name", "a\x1b[2Jb"}, {"ID", "1"}}, {{"Name", "short"}, {"ID", "2"}}});
  auto shown = table.Print(OutputFormat());
  ASSERT_TRUE(shown);
  // Widths come from the escaped text: "a\x1b[2Jb" shows as nine characters, so the column is nine
  // wide with nine dashes.
  EXPECT_EQ(*shown,
            "Apps\n"
            "  Name       ID\n"
            "  ---------  --\n"
            "  a\\x1b[2Jb  1 \n"
            "  short      2 ");

  EXPECT_EQ(NewTextLog("log line: %s", "\x1b[?1049h").Print(OutputFormat()).value_or(""),
            "log line: \\x1b[?1049h");
  EXPECT_EQ(NewListLog("Names", {"ok", "\x9b"}).Print(OutputFormat()).value_or(""), "Names\n  ok\n  \\x9b");
  // The standard log line escapes its message too, whatever its timestamp.
  EXPECT_TRUE(StandardLogLine({}, "x\x1b[2J").ends_with("x\\x1b[2J\n"));
}

}  // namespace
}  // namespace tessary::terminal
