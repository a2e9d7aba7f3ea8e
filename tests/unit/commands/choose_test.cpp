/*
 * Tests ChooseSeveral, which puts a multi-select question built from each item's label and returns
 * the chosen items themselves. Answers come from a string. Numbers select by position, so the two
 * items both labelled "same" come back as distinct items. An empty line selects nothing, while end
 * of input with no line is an error naming the prompt.
 */
#include "commands/choose.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "terminal/ui.h"

namespace tessary::commands {
namespace {

struct Item {
  std::string ID;
  std::string Label;
};

// The one stream serves as both output and error, so the prompt can be found in a single text.
struct TestUI {
  explicit TestUI(std::string answers)
      : out(std::make_shared<terminal::StringOutStream>()),
        ui(terminal::UIConfig{}, std::make_shared<terminal::StringInStream>(std::move(answers)), out, out) {}
  std::shared_ptr<terminal::StringOutStream> out;
  terminal::UI ui;
};

const std::vector<Item> kItems = {{"1", "same"}, {"2", "same"}, {"3", "other"}};

std::vector<std::string> ids(const std::vector<Item>& items) {
  std::vector<std::string> out;
  for (const Item& i : items) out.push_back(i.ID);
  return out;
}

TEST(ChooseSeveral, ChoicesMapBackByPositionSoEqualLabelsStayDistinct) {
  struct Case {
    std::string answer;
    std::vector<std::string> want;
  } cases[] = {
      {"2\n", {"2"}},
      {"1, 3\n", {"1", "3"}},
      {"\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    TestUI t(c.answer);
    auto got = ChooseSeveral(t.ui, terminal::MultiSelectPrompt{.Message = "Pick"}, kItems,
                             [](const Item& i) { return i.Label; });
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(ids(*got), c.want);
    EXPECT_NE(t.out->Text().find("Pick"), std::string::npos) << t.out->Text();
  }
}

TEST(ChooseSeveral, AnUnansweredQuestionIsTheError) {
  TestUI t("");
  auto got = ChooseSeveral(t.ui, terminal::MultiSelectPrompt{.Message = "Pick"}, kItems,
                           [](const Item& i) { return i.Label; });
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Message(), "no answer to \"Pick\" on standard input (run in a terminal)");
}

}  // namespace
}  // namespace tessary::commands
