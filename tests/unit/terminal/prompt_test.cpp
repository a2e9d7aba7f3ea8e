#include <gtest/gtest.h>

#include "terminal/ui.h"

namespace tessary::terminal {
namespace {

struct Harness {
  explicit Harness(std::string input, IsTerminal tty = IsTerminal::no)
      : in(std::make_shared<StringInStream>(std::move(input), tty)),
        out(std::make_shared<StringOutStream>()),
        err(std::make_shared<StringOutStream>()),
        ui(UIConfig{}, in, out, err) {}
  std::shared_ptr<StringInStream> in;
  std::shared_ptr<StringOutStream> out, err;
  UI ui;
};

const std::vector<std::string> kABC = {"a", "b", "c"};

TEST(PromptLines, TextAndPassword) {
  struct Case {
    const char* name;
    Prompt prompt;
    std::string input, want;
  } cases[] = {
      {"typed text", InputPrompt{.Message = "App name"}, "my app\n", "my app"},
      {"empty takes the default", InputPrompt{.Message = "App name", .Default = "def"}, "\n", "def"},
      {"typed beats the default", InputPrompt{.Message = "App name", .Default = "def"}, "x\n", "x"},
      {"carriage return dropped", InputPrompt{.Message = "App name"}, "x\r\n", "x"},
      {"last line without break", InputPrompt{.Message = "App name"}, "tail", "tail"},
      {"help then answer", InputPrompt{.Message = "Name", .Help = "the app's name"}, "?\nx\n", "x"},
      {"password", PasswordPrompt{.Message = "Private API Key"}, "s3cret\n", "s3cret"},
  };
  for (const auto& c : cases) {
    Harness h(c.input);
    std::string got;
    auto r = h.ui.AskOne(&got, c.prompt);
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().Message();
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST(PromptLines, PromptTextAndHelpAreShownButPasswordsNever) {
  Harness h("?\nhunter2\n");
  std::string got;
  ASSERT_TRUE(h.ui.AskOne(&got, PasswordPrompt{.Message = "Password", .Help = "your local password"}).has_value());
  EXPECT_NE(h.out->Text().find("Password"), std::string::npos);
  EXPECT_NE(h.out->Text().find("your local password"), std::string::npos);
  EXPECT_EQ(h.out->Text().find("hunter2"), std::string::npos);
}

TEST(PromptLines, SingleChoice) {
  struct Case {
    const char* name;
    SelectPrompt prompt;
    std::string input, want;
    int index;
  } cases[] = {
      {"by text", {.Message = "Select App", .Options = kABC}, "b\n", "b", 1},
      {"by number", {.Message = "Select App", .Options = kABC}, "3\n", "c", 2},
      {"text wins over number", {.Message = "Pick", .Options = {"2", "x"}}, "2\n", "2", 0},
      {"blanks around the answer", {.Message = "Pick", .Options = kABC}, "  b \n", "b", 1},
      {"empty takes the default", {.Message = "Pick", .Options = kABC, .Default = "c"}, "\n", "c", 2},
      {"empty without default takes the first", {.Message = "Pick", .Options = kABC}, "\n", "a", 0},
      {"out of range, then valid", {.Message = "Pick", .Options = kABC}, "4\n0\nb\n", "b", 1},
  };
  for (const auto& c : cases) {
    Harness h(c.input);
    std::string text;
    int index = -1;
    ASSERT_TRUE(h.ui.Ask({{"text", &text}, {"index", &index}},
                         {{"text", c.prompt, nullptr}})
                    .has_value())
        << c.name;
    EXPECT_EQ(text, c.want) << c.name;
    // The same answer stored as an index.
    Harness again(c.input);
    ASSERT_TRUE(again.ui.AskOne(&index, c.prompt).has_value()) << c.name;
    EXPECT_EQ(index, c.index) << c.name;
  }
}

TEST(PromptLines, AnswerOutsideTheOptionsIsExplainedAndAskedAgain) {
  Harness h("nope\nb\n");
  std::string got;
  ASSERT_TRUE(h.ui.AskOne(&got, SelectPrompt{.Message = "Pick", .Options = kABC}).has_value());
  EXPECT_EQ(got, "b");
  EXPECT_NE(h.err->Text().find("\"nope\" is not one of the options"), std::string::npos);
  std::string out = h.out->Text();
  EXPECT_EQ(std::count(out.begin(), out.end(), '?'), 2);  // asked twice
}

TEST(PromptLines, MultipleChoice) {
  struct Case {
    const char* name;
    MultiSelectPrompt prompt;
    std::string input;
    std::vector<std::string> want;
    std::vector<int> indexes;
  } cases[] = {
      {"texts and numbers", {.Message = "Select App(s)", .Options = kABC}, "a, 3\n", {"a", "c"}, {0, 2}},
      {"options order, duplicates once", {.Message = "m", .Options = kABC}, "c,a,c\n", {"a", "c"}, {0, 2}},
      {"empty parts ignored", {.Message = "m", .Options = kABC}, "b,,\n", {"b"}, {1}},
      {"empty takes the defaults", {.Message = "m", .Options = kABC, .Default = {"c", "b"}}, "\n", {"b", "c"}, {1, 2}},
      {"empty without defaults is none", {.Message = "m", .Options = kABC}, "\n", {}, {}},
      {"bad part, then valid", {.Message = "m", .Options = kABC}, "a,zz\nb\n", {"b"}, {1}},
  };
  for (const auto& c : cases) {
    Harness h(c.input);
    std::vector<std::string> got;
    ASSERT_TRUE(h.ui.AskOne(&got, c.prompt).has_value()) << c.name;
    EXPECT_EQ(got, c.want) << c.name;
    Harness again(c.input);
    std::vector<int> indexes;
    ASSERT_TRUE(again.ui.AskOne(&indexes, c.prompt).has_value()) << c.name;
    EXPECT_EQ(indexes, c.indexes) << c.name;
  }
}

TEST(PromptLines, EndOfInputIsAPromptError) {
  struct Case {
    Prompt prompt;
    std::string input;  // a rejected answer may come before the end
  } cases[] = {
      {InputPrompt{.Message = "m", .Default = "d"}, ""},
      {PasswordPrompt{.Message = "m"}, ""},
      {ConfirmPrompt{.Message = "m", .Default = true}, ""},
      {ConfirmPrompt{.Message = "m"}, "9\n"},
      {SelectPrompt{.Message = "m", .Options = kABC}, ""},
      {SelectPrompt{.Message = "m", .Options = kABC}, "9\n"},
      {MultiSelectPrompt{.Message = "m", .Options = kABC}, "9\n"},
  };
  for (const auto& c : cases) {
    Harness h(c.input);
    std::string s;
    bool b = false;
    std::vector<std::string> v;
    auto r = std::holds_alternative<ConfirmPrompt>(c.prompt)       ? h.ui.AskOne(&b, c.prompt)
             : std::holds_alternative<MultiSelectPrompt>(c.prompt) ? h.ui.AskOne(&v, c.prompt)
                                                                   : h.ui.AskOne(&s, c.prompt);
    ASSERT_FALSE(r.has_value()) << c.prompt.index() << " " << c.input;
    EXPECT_TRUE(r.error().Is<PromptEOF>());
    EXPECT_EQ(r.error().Message(), "EOF");
  }
}

TEST(PromptAsk, AnswersGoToFieldsNamedLikeTheQuestionsIgnoringCase) {
  Harness h("me@example.com\npw\ny\n");
  std::string email, password;
  bool ok = false;
  auto r = h.ui.Ask({{"Email", &email}, {"Password", &password}, {"Confirmed", &ok}},
                    {{"email", InputPrompt{.Message = "New Email"}, nullptr},
                     {"PASSWORD", PasswordPrompt{.Message = "New Password"}, nullptr},
                     {"confirmed", ConfirmPrompt{.Message = "Sure?"}, nullptr}});
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(email, "me@example.com");
  EXPECT_EQ(password, "pw");
  EXPECT_TRUE(ok);
}

TEST(PromptAsk, AQuestionWithoutAFieldFailsBeforeAsking) {
  Harness h("x\ny\n");
  std::string name;
  auto r = h.ui.Ask({{"name", &name}}, {{"name", InputPrompt{.Message = "Name"}, nullptr},
                                        {"value", InputPrompt{.Message = "Value"}, nullptr}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "no answer field named \"value\"");
  EXPECT_EQ(h.out->Text(), "");
}

TEST(PromptAsk, ValidatorRejectsAndAsksAgain) {
  Harness h("\nsecret-name\n");
  std::string name;
  ASSERT_TRUE(h.ui.Ask({{"name", &name}}, {{"name", InputPrompt{.Message = "Secret Name"}, Required()}}).has_value());
  EXPECT_EQ(name, "secret-name");
  EXPECT_NE(h.err->Text().find("Value is required"), std::string::npos);
}

TEST(PromptAsk, AnswerOfTheWrongKindForItsTargetFails) {
  Harness h("y\n");
  std::string s;
  auto r = h.ui.AskOne(&s, ConfirmPrompt{.Message = "Sure?"});
  ASSERT_FALSE(r.has_value());
  Harness h2("a\n");
  int index = 0;
  EXPECT_FALSE(h2.ui.AskOne(&index, InputPrompt{.Message = "Name"}).has_value());
}

// A flag value type that parses the chosen option's text itself.
struct Region {
  std::string value;
  Result<void> WriteAnswer(std::string_view, const Answer& a) {
    const auto* s = std::get_if<std::string>(&a);
    if (s == nullptr || s->empty()) return Fail(Error("bad region"));
    value = "region:" + *s;
    return {};
  }
};

TEST(PromptAsk, TargetsWithWriteAnswerReceiveTheAnswer) {
  Harness h("2\n");
  Region region;
  ASSERT_TRUE(h.ui.AskOne(&region, SelectPrompt{.Message = "Region", .Options = {"us", "eu"}}).has_value());
  EXPECT_EQ(region.value, "region:eu");
}

TEST(PromptAsk, ChoicesWithoutOptionsFail) {
  Harness h("\n");
  std::string s;
  auto r = h.ui.AskOne(&s, SelectPrompt{.Message = "Pick"});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "please provide options to select from");
}

// On a terminal the prompts read keys. StringInStream pretends to be one (no raw mode is set).
constexpr const char* kUp = "\x1b[A";
constexpr const char* kDown = "\x1b[B";

TEST(PromptKeys, SingleChoiceMovesWithArrowsAndWraps) {
  struct Case {
    std::string keys;
    std::string want;
  } cases[] = {
      {"\r", "a"},
      {std::string(kDown) + "\r", "b"},
      {std::string(kDown) + kDown + kDown + "\r", "a"},  // wraps past the end
      {std::string(kUp) + "\r", "c"},                    // and past the start
      {"x \r", "a"},                                     // other keys do nothing
  };
  for (const auto& c : cases) {
    Harness h(c.keys, IsTerminal::yes);
    std::string got;
    ASSERT_TRUE(h.ui.AskOne(&got, SelectPrompt{.Message = "Pick", .Options = kABC}).has_value());
    EXPECT_EQ(got, c.want);
  }
}

TEST(PromptKeys, SingleChoiceStartsAtTheDefault) {
  Harness h(std::string(kDown) + "\r", IsTerminal::yes);
  std::string got;
  ASSERT_TRUE(h.ui.AskOne(&got, SelectPrompt{.Message = "Pick", .Options = kABC, .Default = "b"}).has_value());
  EXPECT_EQ(got, "c");
}

TEST(PromptKeys, MultipleChoiceTogglesWithSpace) {
  struct Case {
    std::string keys;
    std::vector<std::string> defaults, want;
  } cases[] = {
      {" " + std::string(kDown) + kDown + " \r", {}, {"a", "c"}},
      {" \r", {"a", "b"}, {"b"}},  // toggles a default off
      {"\x1b[C\r", {}, {"a", "b", "c"}},  // right arrow: all
      {"\x1b[D\r", {"a", "c"}, {}},       // left arrow: none
  };
  for (const auto& c : cases) {
    Harness h(c.keys, IsTerminal::yes);
    std::vector<std::string> got;
    ASSERT_TRUE(h.ui.AskOne(&got, MultiSelectPrompt{.Message = "m", .Options = kABC, .Default = c.defaults}).has_value());
    EXPECT_EQ(got, c.want);
  }
}

TEST(PromptKeys, LongListsArePaged) {
  std::vector<std::string> options;
  for (int i = 1; i <= 20; ++i) options.push_back("option-" + std::to_string(i));
  std::string keys;
  for (int i = 0; i < 12; ++i) keys += kDown;
  Harness h(keys + "\r", IsTerminal::yes);
  std::string got;
  ASSERT_TRUE(h.ui.AskOne(&got, SelectPrompt{.Message = "Pick", .Options = options}).has_value());
  EXPECT_EQ(got, "option-13");
  // The first drawing shows a page, not all twenty options.
  std::string out = h.out->Text();
  std::string first = out.substr(0, out.find("\x1b[", out.find("option-1\n")));
  EXPECT_EQ(first.find("option-8\n"), std::string::npos) << first;
}

TEST(PromptKeys, TextIsEchoedAndEditedPasswordsAreNot) {
  Harness h("ab\x7f" "c\r", IsTerminal::yes);
  std::string got;
  ASSERT_TRUE(h.ui.AskOne(&got, InputPrompt{.Message = "Name"}).has_value());
  EXPECT_EQ(got, "ac");
  EXPECT_NE(h.out->Text().find("ab\b \bc"), std::string::npos);

  Harness p("pa\x7fw\r", IsTerminal::yes);
  ASSERT_TRUE(p.ui.AskOne(&got, PasswordPrompt{.Message = "Password"}).has_value());
  EXPECT_EQ(got, "pw");
  EXPECT_EQ(p.out->Text().find('p', p.out->Text().find("Password") + 8), std::string::npos);
}

TEST(PromptKeys, BackspaceRemovesAWholeCharacter) {
  Harness h("x\xc3\xa9\x7f\r", IsTerminal::yes);
  std::string got;
  ASSERT_TRUE(h.ui.AskOne(&got, InputPrompt{.Message = "Name"}).has_value());
  EXPECT_EQ(got, "x");
}

TEST(PromptKeys, CtrlCInterruptsAndCtrlDOnAnEmptyLineEnds) {
  struct Case {
    std::string keys;
    Prompt prompt;
    bool interrupted;
  } cases[] = {
      {"ab\x03", InputPrompt{.Message = "m"}, true},
      {std::string(kDown) + "\x03", SelectPrompt{.Message = "m", .Options = kABC}, true},
      {"\x04", InputPrompt{.Message = "m"}, false},
      {"ab", InputPrompt{.Message = "m"}, false},  // the input ends before enter
      {std::string(kDown), MultiSelectPrompt{.Message = "m", .Options = kABC}, false},
  };
  for (const auto& c : cases) {
    Harness h(c.keys, IsTerminal::yes);
    std::string s;
    std::vector<std::string> v;
    auto r = std::holds_alternative<MultiSelectPrompt>(c.prompt) ? h.ui.AskOne(&v, c.prompt) : h.ui.AskOne(&s, c.prompt);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Is<PromptInterrupted>(), c.interrupted);
    EXPECT_EQ(r.error().Is<PromptEOF>(), !c.interrupted);
  }
}

TEST(PromptKeys, ConfirmReadsATypedAnswer) {
  Harness h("Y\r", IsTerminal::yes);
  auto r = h.ui.Confirm("Sure?");
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(*r);
}

}  // namespace
}  // namespace tessary::terminal
