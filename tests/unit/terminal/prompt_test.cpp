/*
 * Exercises UI prompts in two modes: line mode, where input is not a terminal and each answer is
 * one line, and key mode, where the input reports itself as a terminal and arrows, space,
 * backspace, Ctrl-C and Ctrl-D act as keys. Harness wires a UI to in-memory streams so tests can
 * read what was written to out and err. Further tests cover the error raised when no answer can be
 * read, which names a flag found by question text and the command set through SetPromptCommand. A
 * final test scans the command sources and checks that flag table against the questions they
 * really ask.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "terminal/ui.h"

namespace tessary::terminal {
namespace {

// The streams are shared with the UI, so tests can read out and err after the UI has written to
// them; in, out and err are declared before ui and so are built first.
struct Harness {
  explicit Harness(std::string input, IsTerminal tty = IsTerminal::kNo)
      : in(std::make_shared<StringInStream>(std::move(input), tty)),
        out(std::make_shared<StringOutStream>()),
        err(std::make_shared<StringOutStream>()),
        ui(UIConfig{}, in, out, err) {}
  std::shared_ptr<StringInStream> in;
  std::shared_ptr<StringOutStream> out, err;
  UI ui;
};

const std::vector<std::string> kABC = {"a", "b", "c"};

// AskOne stores the answer in the pointed-to string. An empty line takes the default, a carriage
// return before the newline is dropped, a last line without a newline still counts, and ? shows
// the help and asks again.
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

// The help appears after ?, but the typed password never appears in the output.
TEST(PromptLines, PromptTextAndHelpAreShownButPasswordsNever) {
  Harness h("?\nhunter2\n");
  std::string got;
  ASSERT_TRUE(
      h.ui.AskOne(&got, PasswordPrompt{.Message = "Password", .Help = "your local password"}).has_value());
  EXPECT_NE(h.out->Text().find("Password"), std::string::npos);
  EXPECT_NE(h.out->Text().find("your local password"), std::string::npos);
  EXPECT_EQ(h.out->Text().find("hunter2"), std::string::npos);
}

// Each case is read twice: by Ask into a string field, and by AskOne into an int, which receives
// the zero-based index. Text matching an option wins over reading the answer as a one-based
// number, so 2 picks the option "2" at index 0. Out-of-range numbers such as 4 and 0 are rejected
// and asked again.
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
    // Ask takes a map of field names to targets and a list of name, prompt and validator, where
    // nullptr means no validator; the index field is declared but not asked for here.
    ASSERT_TRUE(h.ui.Ask({{"text", &text}, {"index", &index}}, {{"text", c.prompt, nullptr}}).has_value())
        << c.name;
    EXPECT_EQ(text, c.want) << c.name;
    // The same answer stored as an index.
    Harness again(c.input);
    ASSERT_TRUE(again.ui.AskOne(&index, c.prompt).has_value()) << c.name;
    EXPECT_EQ(index, c.index) << c.name;
  }
}

// A rejected answer is explained on err and the question is asked again on out.
TEST(PromptLines, AnswerOutsideTheOptionsIsExplainedAndAskedAgain) {
  Harness h("nope\nb\n");
  std::string got;
  ASSERT_TRUE(h.ui.AskOne(&got, SelectPrompt{.Message = "Pick", .Options = kABC}).has_value());
  EXPECT_EQ(got, "b");
  EXPECT_NE(h.err->Text().find("\"nope\" is not one of the options"), std::string::npos);
  std::string out = h.out->Text();
  // The prompt line is counted by its ? marks; two show that the rejected answer caused exactly
  // one repeat.
  EXPECT_EQ(std::count(out.begin(), out.end(), '?'), 2);  // asked twice
}

// The line is split on commas and each trimmed part may be option text or a one-based number.
// Results follow option order with duplicates kept once and empty parts skipped, so c,a,c gives
// {a, c}; defaults are reordered the same way, turning {c, b} into {b, c}. One bad part rejects
// the whole line.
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
      {"empty takes the defaults",
       {.Message = "m", .Options = kABC, .Default = {"c", "b"}},
       "\n",
       {"b", "c"},
       {1, 2}},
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

// Running out of input fails with PromptEOF even when a default exists, and also after a rejected
// answer; with no command set, the message only suggests a terminal.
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
    // The target has to fit the prompt kind: bool for confirm, a vector for multi-select and a
    // string for the rest.
    auto r = std::holds_alternative<ConfirmPrompt>(c.prompt)       ? h.ui.AskOne(&b, c.prompt)
             : std::holds_alternative<MultiSelectPrompt>(c.prompt) ? h.ui.AskOne(&v, c.prompt)
                                                                   : h.ui.AskOne(&s, c.prompt);
    ASSERT_FALSE(r.has_value()) << c.prompt.index() << " " << c.input;
    EXPECT_TRUE(r.error().Is<PromptEOF>());
    EXPECT_EQ(r.error().Message(), "no answer to \"m\" on standard input (run in a terminal)");
  }
}

// Field names match question names regardless of case, and the lines are consumed in question
// order, y confirming the last.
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

// Every question name is checked against the fields before the first prompt, so nothing reaches
// out when one is missing.
TEST(PromptAsk, AQuestionWithoutAFieldFailsBeforeAsking) {
  Harness h("x\ny\n");
  std::string name;
  auto r = h.ui.Ask({{"name", &name}}, {{"name", InputPrompt{.Message = "Name"}, nullptr},
                                        {"value", InputPrompt{.Message = "Value"}, nullptr}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "no answer field named \"value\"");
  EXPECT_EQ(h.out->Text(), "");
}

// Required() rejects the empty first line; its message goes to err and the question is asked
// again.
TEST(PromptAsk, ValidatorRejectsAndAsksAgain) {
  Harness h("\nsecret-name\n");
  std::string name;
  ASSERT_TRUE(
      h.ui.Ask({{"name", &name}}, {{"name", InputPrompt{.Message = "Secret Name"}, Required()}}).has_value());
  EXPECT_EQ(name, "secret-name");
  EXPECT_NE(h.err->Text().find("Value is required"), std::string::npos);
}

// A confirm answer cannot be stored in a string, and free text cannot be stored as an index.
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
  // Set by WriteAnswer, which receives the raw Answer variant, accepts only a non-empty string and
  // prefixes it.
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
  // Input 2 selects the second option, and WriteAnswer receives that option's text, eu, not its
  // index.
  ASSERT_TRUE(h.ui.AskOne(&region, SelectPrompt{.Message = "Region", .Options = {"us", "eu"}}).has_value());
  EXPECT_EQ(region.value, "region:eu");
}

// A select without options fails at once instead of waiting for input.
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

// Enter accepts the highlighted option, starting at the first; moving down past the last wraps to
// the first and up from the first wraps to the last, so three downs from a visit b, c and then a.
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
    Harness h(c.keys, IsTerminal::kYes);
    std::string got;
    ASSERT_TRUE(h.ui.AskOne(&got, SelectPrompt{.Message = "Pick", .Options = kABC}).has_value());
    EXPECT_EQ(got, c.want);
  }
}

// The cursor starts on the default, so one down from b selects c.
TEST(PromptKeys, SingleChoiceStartsAtTheDefault) {
  Harness h(std::string(kDown) + "\r", IsTerminal::kYes);
  std::string got;
  ASSERT_TRUE(
      h.ui.AskOne(&got, SelectPrompt{.Message = "Pick", .Options = kABC, .Default = "b"}).has_value());
  EXPECT_EQ(got, "c");
}

// Space toggles the highlighted option, the right arrow selects all and the left arrow clears all;
// defaults start selected, so space on a removes it from {a, b}.
TEST(PromptKeys, MultipleChoiceTogglesWithSpace) {
  struct Case {
    std::string keys;
    std::vector<std::string> defaults, want;
  } cases[] = {
      {" " + std::string(kDown) + kDown + " \r", {}, {"a", "c"}},
      {" \r", {"a", "b"}, {"b"}},         // toggles a default off
      {"\x1b[C\r", {}, {"a", "b", "c"}},  // right arrow: all
      {"\x1b[D\r", {"a", "c"}, {}},       // left arrow: none
  };
  for (const auto& c : cases) {
    Harness h(c.keys, IsTerminal::kYes);
    std::vector<std::string> got;
    ASSERT_TRUE(h.ui.AskOne(&got, MultiSelectPrompt{.Message = "m", .Options = kABC, .Default = c.defaults})
                    .has_value());
    EXPECT_EQ(got, c.want);
  }
}

// Twelve downs from option-1 land on option-13, reached only if the view scrolls past the first
// page.
TEST(PromptKeys, LongListsArePaged) {
  std::vector<std::string> options;
  for (int i = 1; i <= 20; ++i) options.push_back("option-" + std::to_string(i));
  std::string keys;
  for (int i = 0; i < 12; ++i) keys += kDown;
  Harness h(keys + "\r", IsTerminal::kYes);
  std::string got;
  ASSERT_TRUE(h.ui.AskOne(&got, SelectPrompt{.Message = "Pick", .Options = options}).has_value());
  EXPECT_EQ(got, "option-13");
  // The first drawing shows a page, not all twenty options.
  std::string out = h.out->Text();
  // The first drawing is the output up to the first escape sequence after option-1's line;
  // option-8 missing from it shows that at most seven options are drawn at once.
  std::string first = out.substr(0, out.find("\x1b[", out.find("option-1\n")));
  EXPECT_EQ(first.find("option-8\n"), std::string::npos) << first;
}

// Typed text is echoed, and one backspace removes the last character and is drawn as backspace,
// space, backspace.
TEST(PromptKeys, TextIsEchoedAndEditedPasswordsAreNot) {
  Harness h(
      "ab\x7f"
      "c\r",
      IsTerminal::kYes);
  std::string got;
  ASSERT_TRUE(h.ui.AskOne(&got, InputPrompt{.Message = "Name"}).has_value());
  EXPECT_EQ(got, "ac");
  EXPECT_NE(h.out->Text().find("ab\b \bc"), std::string::npos);

  Harness p("pa\x7fw\r", IsTerminal::kYes);
  ASSERT_TRUE(p.ui.AskOne(&got, PasswordPrompt{.Message = "Password"}).has_value());
  EXPECT_EQ(got, "pw");
  // Searching starts after "Password" (8 characters), so any p found would be echoed input; none
  // must be.
  EXPECT_EQ(p.out->Text().find('p', p.out->Text().find("Password") + 8), std::string::npos);
}

TEST(PromptKeys, BackspaceRemovesAWholeCharacter) {
  // The two bytes after x form one character, so a single backspace removes both and leaves x.
  Harness h("x\xc3\xa9\x7f\r", IsTerminal::kYes);
  std::string got;
  ASSERT_TRUE(h.ui.AskOne(&got, InputPrompt{.Message = "Name"}).has_value());
  EXPECT_EQ(got, "x");
}

// Ctrl-C fails with PromptInterrupted; Ctrl-D on an empty line, or input that ends before enter,
// fails with PromptEOF.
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
    Harness h(c.keys, IsTerminal::kYes);
    std::string s;
    std::vector<std::string> v;
    auto r = std::holds_alternative<MultiSelectPrompt>(c.prompt) ? h.ui.AskOne(&v, c.prompt)
                                                                 : h.ui.AskOne(&s, c.prompt);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Is<PromptInterrupted>(), c.interrupted);
    EXPECT_EQ(r.error().Is<PromptEOF>(), !c.interrupted);
    // Someone at a terminal ended the input on purpose: nothing to explain.
    if (!c.interrupted) {
      EXPECT_EQ(r.error().Message(), "EOF");
    }
  }
}

// In key mode Confirm takes a typed answer ended by enter, and an uppercase Y counts as yes.
TEST(PromptKeys, ConfirmReadsATypedAnswer) {
  Harness h("Y\r", IsTerminal::kYes);
  auto r = h.ui.Confirm("Sure?");
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(*r);
}

// --- what answers a question when there is no terminal ---

struct PromptCommand {
  // Sets the running command for this object's lifetime and clears it on destruction, so each loop
  // iteration starts from the command it names.
  explicit PromptCommand(std::string_view path) { SetPromptCommand(path); }
  ~PromptCommand() { SetPromptCommand(""); }
};

// The flag is found by question and running command: the same question gives --remote under pull
// but --app under secrets list, and an empty command still finds an entry. A question made from a
// format matches its entry whatever fills the placeholder, but the text around it must match; an
// unknown question gives only the terminal advice.
TEST(PromptNoAnswer, NamesTheQuestionAndTheFlagOfTheRunningCommand) {
  struct Case {
    const char* command;
    std::string question;
    std::string want;
  } cases[] = {
      {"tessary pull", "Select App",
       R"(no answer to "Select App" on standard input (pass --remote, or run in a terminal))"},
      {"tessary secrets list", "Select App",
       R"(no answer to "Select App" on standard input (pass --app, or run in a terminal))"},
      {"", "Select App", R"(no answer to "Select App" on standard input (pass --app, or run in a terminal))"},
      {"tessary push", "App Name",
       R"(no answer to "App Name" on standard input (pass --yes, or run in a terminal))"},
      {"tessary apps init", "App Name",
       R"(no answer to "App Name" on standard input (pass --name, or run in a terminal))"},
      // a question built from a format matches the format's entry, whatever went into it
      {"tessary pull", "Directory 'my app' already exists, do you still wish to proceed?",
       R"(no answer to "Directory 'my app' already exists, do you still wish to proceed?" on standard input )"
       R"((pass --yes, or run in a terminal))"},
      {"tessary users delete", "Which user(s) would you like to delete?",
       R"(no answer to "Which user(s) would you like to delete?" on standard input (pass --user, or run in a )"
       R"(terminal))"},
      // only a person can pick among what the account lists
      {"tessary deploy configure", "Select Branch",
       R"(no answer to "Select Branch" on standard input (run in a terminal))"},
      {"tessary pull", "Something else",
       R"(no answer to "Something else" on standard input (run in a terminal))"},
      // the text around a placeholder still has to match
      {"tessary pull", "Directory 'x' exists",
       R"(no answer to "Directory 'x' exists" on standard input (run in a terminal))"},
  };
  for (const auto& c : cases) {
    PromptCommand running(c.command);
    // The error is a PromptEOF whatever its message says.
    Error err = ErrPromptNoAnswer(c.question);
    EXPECT_EQ(err.Message(), c.want) << c.command << " / " << c.question;
    EXPECT_TRUE(err.Is<PromptEOF>());
  }
}

// Asked with empty input, each prompt kind must report the flag the table gives its question under
// users create; the multi-select message is the unfilled format itself, which still matches its
// entry.
TEST(PromptNoAnswer, EveryKindOfPromptExplainsItselfWithoutATerminal) {
  PromptCommand running("tessary users create");
  const std::vector<std::pair<Prompt, std::string>> cases = {
      {InputPrompt{.Message = "New Email"}, "--email"},
      {PasswordPrompt{.Message = "New Password"}, "--password"},
      {ConfirmPrompt{.Message = "Are you sure you want to delete?"}, "--yes"},
      {SelectPrompt{.Message = "Which auth provider type are you creating a user for?", .Options = kABC},
       "--type"},
      {MultiSelectPrompt{.Message = "Which user(s) would you like to %s?", .Options = kABC}, "--user"},
  };
  for (const auto& [prompt, flag] : cases) {
    Harness h("");
    std::string s;
    bool b = false;
    std::vector<std::string> v;
    auto r = std::holds_alternative<ConfirmPrompt>(prompt)       ? h.ui.AskOne(&b, prompt)
             : std::holds_alternative<MultiSelectPrompt>(prompt) ? h.ui.AskOne(&v, prompt)
                                                                 : h.ui.AskOne(&s, prompt);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().Message().ends_with("(pass " + flag + ", or run in a terminal)"))
        << r.error().Message();
  }
}

// The command sources, found from this file or from the test program (both lie in the tree).
std::filesystem::path sourceRoot() {
  namespace fs = std::filesystem;
  // Starts from this file's compile-time path, the working directory and, when /proc/self/exe can
  // be read, the test binary; each is walked up until a directory holding
  // src/terminal/prompt_flags.cpp is found, and an empty path means none was.
  std::vector<fs::path> starts = {fs::path(__FILE__), fs::current_path()};
  std::error_code ec;
  if (auto exe = fs::read_symlink("/proc/self/exe", ec); !ec) starts.push_back(exe);
  for (fs::path p : starts) {
    // fs::absolute with an error code gives an empty path on failure, which ends the walk for that
    // start at once.
    if (p.is_relative()) p = fs::absolute(p, ec);
    for (; !p.empty() && p != p.root_path(); p = p.parent_path()) {
      if (fs::exists(p / "src/terminal/prompt_flags.cpp")) return p;
    }
  }
  return {};
}

// The question texts a source hands to a prompt: the literal (adjacent literals joined) after
// ".Message = " (or ".Message = Sprintf("), "Confirm(", and login's askText / askSecret.
std::vector<std::string> questionsIn(const std::string& code) {
  std::vector<std::string> found;
  // Joins consecutive string literals separated by whitespace from position at and stops at the
  // first character that is not a quote, so  "a" "b") gives ab; a backslash keeps only the
  // following character, turning \" into a quote.
  auto literalsAt = [&](size_t at) {
    std::string text;
    for (;;) {
      while (at < code.size() && std::isspace(static_cast<unsigned char>(code[at]))) ++at;
      if (at >= code.size() || code[at] != '"') break;
      for (++at; at < code.size() && code[at] != '"'; ++at) {
        if (code[at] == '\\' && at + 1 < code.size()) ++at;
        text += code[at];
      }
      ++at;
    }
    return text;
  };
  // The Sprintf marker comes first because the plain .Message marker also matches there, but then
  // sees Sprintf instead of a quote and yields an empty text that is skipped.
  for (std::string marker : {".Message = Sprintf(", ".Message = ", "Confirm(", "askText(", "askSecret("}) {
    // Searching again from at + 1 finds every occurrence, not just the first.
    for (size_t at = code.find(marker); at != std::string::npos; at = code.find(marker, at + 1)) {
      size_t from = at + marker.size();
      // askText and askSecret take the field name first, so the question literal starts after the
      // first comma.
      if (marker.starts_with("ask")) {  // the field name comes first
        from = code.find(',', from);
        if (from == std::string::npos) continue;
        ++from;
      }
      std::string text = literalsAt(from);
      if (!text.empty()) found.push_back(text);
    }
  }
  return found;
}

TEST(PromptFlagTable, EveryQuestionOfTheCommandsHasAnEntryAndEveryEntryIsAsked) {
  namespace fs = std::filesystem;
  const fs::path root = sourceRoot();
  ASSERT_FALSE(root.empty()) << "the source tree was not found from " << __FILE__;
  std::set<std::string> questions;
  for (const char* dir : {"src/commands", "src/cli"}) {
    for (const auto& entry : fs::recursive_directory_iterator(root / dir)) {
      if (entry.path().extension() != ".cpp") continue;
      std::ifstream in(entry.path());
      std::stringstream code;
      code << in.rdbuf();
      for (auto& q : questionsIn(code.str())) questions.insert(std::move(q));
    }
  }
  // A floor of more than 40 questions catches a scan that quietly finds almost nothing once the
  // sources pass questions differently.
  ASSERT_GT(questions.size(), 40u) << "the sources no longer hand their questions over as the scan expects";
  for (const auto& q : questions) {
    // Every command may ask it, so the entry for every command must exist.
    const PromptFlag* entry = FindPromptFlag(q, "");
    EXPECT_NE(entry, nullptr) << "no entry in PromptFlags for the question " << q;
  }
  // The reverse check: each table entry's question must match a scanned question exactly, so an
  // entry whose question is no longer asked fails.
  for (const PromptFlag& entry : PromptFlags()) {
    bool asked = std::any_of(questions.begin(), questions.end(),
                             [&](const std::string& q) { return q == entry.question; });
    EXPECT_TRUE(asked) << "no command asks " << entry.question << " any more";
  }
}

}  // namespace
}  // namespace tessary::terminal
