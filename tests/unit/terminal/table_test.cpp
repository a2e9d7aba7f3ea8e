/*
 * Checks how a table record renders in both forms. In text it is a title line, then a header, a
 * dash divider and rows, each indented two spaces, with columns padded to their widest cell
 * measured in bytes. In JSON it is one object holding message, data and headers. The fixture saves
 * and restores the global styling switch because tests flip it, and its helpers print a log in
 * either form.
 */
#include <gtest/gtest.h>

#include "terminal/log.h"
#include "terminal/style.h"

namespace tessary::terminal {
namespace {

// Restores the global styling switch after a test changes it.
class TableTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = CurrentStyling(); }
  void TearDown() override { SetStyling(saved_); }

  // A render failure is reported through EXPECT and becomes an empty string, so a broken render
  // fails the comparison instead of aborting the test.
  static std::string Text(const Log& log) {
    auto r = log.Print(OutputFormat());
    EXPECT_TRUE(r.has_value()) << r.error().Message();
    return r.value_or("");
  }
  static nlohmann::json Payload(const Log& log) {
    auto r = log.Print(*OutputFormat::Parse("json"));
    EXPECT_TRUE(r.has_value()) << r.error().Message();
    return nlohmann::json::parse(r.value_or("{}"));
  }

 private:
  Styling saved_ = Styling::kOff;
};

TEST_F(TableTest, AlignsColumnsToTheWidestCell) {
  SetStyling(Styling::kOff);
  Log log = NewTableLog("Apps", {"Name", "ID"},
                        {{{"Name", "a"}, {"ID", 12}}, {{"Name", "longer-name"}, {"ID", "7"}}});
  // The Name column is 11 wide because of "longer-name", so the header gets seven trailing spaces
  // and the divider eleven dashes; the last column is padded too, hence "7 " against the width of
  // "12".
  EXPECT_EQ(Text(log),
            "Apps\n"
            "  Name         ID\n"
            "  -----------  --\n"
            "  a            12\n"
            "  longer-name  7 ");
}

TEST_F(TableTest, ShortCellsKeepHeaderWidthsAndEveryCellIsPadded) {
  SetStyling(Styling::kOff);
  Log log = NewTableLog("Apps", {"Name", "ID"}, {{{"Name", "a"}, {"ID", 12}}});
  EXPECT_EQ(Text(log), "Apps\n  Name  ID\n  ----  --\n  a     12");
}

TEST_F(TableTest, WidthsCountBytes) {
  SetStyling(Styling::kOff);
  // "é" is two bytes: the column is as wide as "éé" in bytes (4), not in characters (2).
  Log log = NewTableLog("T", {"N", "X"}, {{{"N", "éé"}, {"X", "x"}}, {{"N", "ab"}, {"X", "y"}}});
  // Both N cells are four bytes wide, so "éé" gets no padding while "ab" gets two spaces, which is
  // why the rows look misaligned on screen.
  EXPECT_EQ(Text(log), "T\n  N     X\n  ----  -\n  éé  x\n  ab    y");
}

TEST_F(TableTest, EmptyRowsAreLeftOutAndMissingCellsAreBlank) {
  SetStyling(Styling::kOff);
  Log log = NewTableLog("Users", {"ID", "Email"}, {{}, {{"ID", "1"}}, {{"Email", "x@y"}}});
  // Blank cells are still padded to the column width; in JSON every row carries every header, with
  // missing cells as empty strings and the empty row left out.
  EXPECT_EQ(Text(log), "Users\n  ID  Email\n  --  -----\n  1        \n      x@y  ");
  nlohmann::json want = {{"message", "Users"},
                         {"data", {{{"Email", ""}, {"ID", "1"}}, {{"Email", "x@y"}, {"ID", ""}}}},
                         {"headers", {"ID", "Email"}}};
  nlohmann::json got = Payload(log);
  // time and level vary per print, so they are dropped before comparing.
  got.erase("time");
  got.erase("level");
  EXPECT_EQ(got, want);
}

TEST_F(TableTest, WithoutRowsTheTextEndsAfterTheDivider) {
  SetStyling(Styling::kOff);
  EXPECT_EQ(Text(NewTableLog("None", {"A"}, {})), "None\n  A\n  -\n");
}

TEST_F(TableTest, JSONKeysComeInOrderAndRowKeysSorted) {
  auto line = NewTableLog("Apps", {"Name", "ID"}, {{{"Name", "<a>"}, {"ID", 12}}})
                  .Print(*OutputFormat::Parse("json"));
  ASSERT_TRUE(line.has_value());
  auto data = line->find(",\"message\"");
  ASSERT_NE(data, std::string::npos);
  EXPECT_EQ(line->substr(data),
            R"(,"message":"Apps","data":[{"ID":"12","Name":"\u003ca\u003e"}],"headers":["Name","ID"]})");
}

TEST_F(TableTest, HeadersAreBoldOnlyWithStyling) {
  Log log = NewTableLog("T", {"Name"}, {{{"Name", "abcdef"}}});
  SetStyling(Styling::kOn);
  // Width is measured without the bold codes: "Name" is padded by two spaces to the six bytes of
  // "abcdef".
  EXPECT_EQ(Text(log), "T\n  \x1b[1mName\x1b[0m  \n  ------\n  abcdef");
  SetStyling(Styling::kOff);
  EXPECT_EQ(Text(log).find('\x1b'), std::string::npos);
  // JSON never carries styling.
  SetStyling(Styling::kOn);
  EXPECT_EQ(Payload(log)["headers"], nlohmann::json({"Name"}));
}

TEST_F(TableTest, NoHeadersFailsInBothForms) {
  Log log = NewTableLog("T", {}, {{{"A", "1"}}});
  for (const auto& f : {OutputFormat(), *OutputFormat::Parse("json")}) {
    auto r = log.Print(f);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), "cannot create a table without headers");
  }
}

struct Record {
  std::string name;
  int n;
  std::string String() const { return Sprintf("{Name:%s N:%d}", name, n); }
};

TEST_F(TableTest, CellsOfErrorsAndRecordsShowTheirText) {
  SetStyling(Styling::kOff);
  // A cell holding a type with String() shows that text, and an Error shows its message.
  Log log = NewTableLog("Results", {"ID", "Error"},
                        {{{"ID", Record{"a", 1}}, {"Error", Error("failed to delete")}}});
  EXPECT_EQ(Text(log),
            "Results\n  ID            Error           \n  ------------  ----------------\n  {Name:a N:1}  "
            "failed to delete");
}

}  // namespace
}  // namespace tessary::terminal
