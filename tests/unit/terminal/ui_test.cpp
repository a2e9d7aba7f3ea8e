/*
 * Exercises the UI over in-memory streams: which stream each record reaches, text versus JSON
 * rendering, what happens when rendering or writing fails, how DisableColors and JSON switch
 * minimal mode and the global styling, how Confirm and prompts read input, and when a spinner
 * draws. The Harness wires one input and three outputs, lets the spinner stream pose as a
 * terminal, and keeps the shared streams so tests can read what the UI wrote. Building a UI sets
 * the global styling, so the fixture restores it after each test.
 */
#include "terminal/ui.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

namespace tessary::terminal {
namespace {

using namespace std::chrono_literals;

// An output whose writes always fail, like a closed pipe.
class BrokenStream : public OutStream {
 public:
  Result<void> Write(std::string_view) override { return Fail(Error("write: broken pipe")); }
};

struct Harness {
  // spinner_tty affects only the spinner stream; the default of not a terminal keeps spinners from
  // drawing.
  explicit Harness(UIConfig config, std::string input = "", IsTerminal spinner_tty = IsTerminal::kNo)
      : in(std::make_shared<StringInStream>(std::move(input))),
        out(std::make_shared<StringOutStream>()),
        err(std::make_shared<StringOutStream>()),
        spin(std::make_shared<StringOutStream>(spinner_tty)),
        ui(std::move(config), in, out, err, spin) {}
  std::shared_ptr<StringInStream> in;
  std::shared_ptr<StringOutStream> out, err, spin;
  UI ui;
};

UIConfig JSONConfig() {
  UIConfig c;
  c.OutputFormat = *OutputFormat::Parse("json");
  return c;
}

class UITest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = CurrentStyling(); }
  void TearDown() override { SetStyling(saved_); }

 private:
  Styling saved_ = Styling::kOff;
};

TEST_F(UITest, OnlyErrorRecordsGoToTheErrorStream) {
  Harness h(UIConfig{});
  h.ui.Print(NewTextLog("info"), NewDebugLog("debug"), NewWarningLog("warn"), NewErrorLog(Error("bad")),
             NewFollowupLog("Try instead", {"x"}));
  // Debug and warning records land on the output stream like plain text, and a followup prints as
  // its title, a colon and its items.
  EXPECT_EQ(h.out->Text(), "info\ndebug\nwarn\nTry instead: x\n");
  EXPECT_EQ(h.err->Text(), "bad\n");
}

TEST_F(UITest, SameStreamForBothWhenTheyAreOneFile) {
  // With an output target the framework passes the same file as output and error stream.
  auto file = std::make_shared<StringOutStream>();
  UI ui(UIConfig{}, std::make_shared<StringInStream>(""), file, file);
  ui.Print(NewTextLog("a"), NewErrorLog(Error("b")), NewTextLog("c"));
  EXPECT_EQ(file->Text(), "a\nb\nc\n");
}

TEST_F(UITest, JSONRecordsAreOneObjectPerLine) {
  Harness h(JSONConfig());
  h.ui.Print(NewTextLog("a&b"), NewErrorLog(Error("e")));
  std::string out = h.out->Text();
  // Exactly one newline on output shows the error record went to the error stream and the info
  // record sits on a single line.
  ASSERT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
  auto j = nlohmann::ordered_json::parse(out);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  // ordered_json keeps keys in the order written: time, level, message.
  EXPECT_EQ(keys, (std::vector<std::string>{"time", "level", "message"}));
  EXPECT_EQ(j["level"], "info");
  EXPECT_NE(out.find("a\\u0026b"), std::string::npos);
  EXPECT_EQ(nlohmann::json::parse(h.err->Text())["err"], "e");
}

TEST_F(UITest, ARecordThatFailsToRenderEndsThePrint) {
  for (const auto& config : {UIConfig{}, JSONConfig()}) {
    Harness h(config);
    // The headerless table fails to render, so the record after it is never printed and the
    // failure goes to the error stream, in JSON as an error-level object.
    h.ui.Print(NewTextLog("first"), NewTableLog("no headers", {}, {}), NewTextLog("third"));
    std::string out = h.out->Text();
    EXPECT_NE(out.find("first"), std::string::npos);
    EXPECT_EQ(out.find("third"), std::string::npos);
    EXPECT_NE(h.err->Text().find("cannot create a table without headers"), std::string::npos);
    if (config.OutputFormat.IsJSON()) {
      EXPECT_EQ(nlohmann::json::parse(h.err->Text())["level"], "error");
    }
  }
}

TEST_F(UITest, AFailedWriteGoesToTheStandardLogger) {
  UI ui(UIConfig{}, std::make_shared<StringInStream>(""), std::make_shared<BrokenStream>(),
        std::make_shared<StringOutStream>());
  ::testing::internal::CaptureStderr();
  ui.Print(NewTextLog("lost line"));
  std::string logged = ::testing::internal::GetCapturedStderr();
  // "YYYY/MM/DD HH:MM:SS lost line"
  EXPECT_TRUE(std::regex_match(logged, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d lost line\n)")))
      << logged;
}

TEST_F(UITest, MinimalModeAndStylingFollowTheFlags) {
  struct Case {
    UIConfig config;
    bool minimal;
  } cases[] = {
      {UIConfig{}, false},
      {UIConfig{.DisableColors = true}, true},
      {JSONConfig(), true},
  };
  for (const auto& c : cases) {
    Harness h(c.config);
    EXPECT_EQ(h.ui.Minimal(), c.minimal);
    // Building the UI is what set the global styling here: off exactly when the UI is minimal.
    EXPECT_EQ(CurrentStyling(), c.minimal ? Styling::kOff : Styling::kOn);
  }
}

TEST_F(UITest, HeadersAreStyledEvenWhenOutputIsNotATerminal) {
  Harness h(UIConfig{});
  h.ui.Print(NewTableLog("T", {"A"}, {}));
  EXPECT_NE(h.out->Text().find("\x1b[1mA\x1b[0m"), std::string::npos);
  Harness plain(UIConfig{.DisableColors = true});
  plain.ui.Print(NewTableLog("T", {"A"}, {}));
  // The table text ends after its divider with a newline and Print adds one more, which gives the
  // blank last line.
  EXPECT_EQ(plain.out->Text(), "T\n  A\n  -\n\n");
}

TEST_F(UITest, AutoConfirmAnswersConfirmationsOnly) {
  Harness h(UIConfig{.AutoConfirm = true}, "typed\n");
  // AutoConfirm answers yes without writing a prompt or reading input, so the typed line is still
  // there for the AskOne that follows.
  auto yes = h.ui.Confirm("Delete %s?", "app");
  ASSERT_TRUE(yes.has_value());
  EXPECT_TRUE(*yes);
  EXPECT_EQ(h.out->Text(), "");  // nothing asked
  std::string name;
  ASSERT_TRUE(h.ui.AskOne(&name, InputPrompt{.Message = "Name"}).has_value());
  EXPECT_EQ(name, "typed");
  EXPECT_NE(h.out->Text().find("Name"), std::string::npos);
}

TEST_F(UITest, ConfirmAsksWithDefaultNo) {
  struct Case {
    std::string input;
    bool want;
  } cases[] = {{"\n", false}, {"y\n", true}, {"YES\n", true}, {"no\n", false}, {"maybe\ny\n", true}};
  for (const auto& c : cases) {
    Harness h(UIConfig{}, c.input);
    // The message is formatted before the (y/N) suffix; an empty answer takes the default no, and
    // an unrecognized answer such as "maybe" makes it ask again and read the next line.
    auto got = h.ui.Confirm("Proceed with %d changes?", 3);
    ASSERT_TRUE(got.has_value()) << c.input;
    EXPECT_EQ(*got, c.want) << c.input;
    EXPECT_NE(h.out->Text().find("Proceed with 3 changes? (y/N)"), std::string::npos);
  }
}

TEST_F(UITest, ConfirmWithoutAnAnswerFails) {
  Harness h(UIConfig{}, "");
  // Input that ends before any answer gives a PromptEOF error naming the question.
  auto got = h.ui.Confirm("Proceed?");
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Is<PromptEOF>());
  EXPECT_EQ(got.error().Message(), "no answer to \"Proceed?\" on standard input (run in a terminal)");
}

// Waits until `pred` holds; the bound is generous so that a loaded machine does not fail the test.
template <class F>
bool Eventually(F pred) {
  // Up to 500 tries 10 ms apart, about five seconds; the final call decides the result, so a
  // predicate that turns true at the very end still passes.
  for (int i = 0; i < 500 && !pred(); ++i) std::this_thread::sleep_for(10ms);
  return pred();
}

TEST_F(UITest, NoSpinnerIsDrawnInMinimalModeOrOffATerminal) {
  struct Case {
    UIConfig config;
    IsTerminal tty;
  } cases[] = {
      {UIConfig{.DisableColors = true}, IsTerminal::kYes},
      {JSONConfig(), IsTerminal::kYes},
      {UIConfig{}, IsTerminal::kNo},
  };
  for (const auto& c : cases) {
    Harness h(c.config, "", c.tty);
    auto s = h.ui.Spinner("Working...", SpinnerOptions{.Duration = 1ms});
    s->Start();
    s->SetMessage("Still working...");
    std::this_thread::sleep_for(20ms);
    s->Stop();
    // Twenty milliseconds spans many 1 ms frames, so an empty spinner stream means drawing was
    // suppressed, not merely late.
    EXPECT_EQ(h.spin->Text(), "");
    EXPECT_EQ(h.out->Text(), "");
  }
}

TEST_F(UITest, SpinnerDrawsOnTheTerminalAndErasesItsLine) {
  Harness h(UIConfig{}, "", IsTerminal::kYes);
  auto s = h.ui.Spinner("Deploying app changes...", SpinnerOptions{.Duration = 1ms});
  s->Start();
  ASSERT_TRUE(Eventually(
      [&] { return h.spin->Text().find("\u3282 Deploying app changes...") != std::string::npos; }));
  // A second icon frame showing up proves the animation advances between redraws.
  ASSERT_TRUE(Eventually([&] { return h.spin->Text().find("\u3280 Deploying") != std::string::npos; }));
  s->SetMessage("Installing dependencies: 50%...");
  ASSERT_TRUE(Eventually(
      [&] { return h.spin->Text().find(" Installing dependencies: 50%...") != std::string::npos; }));
  s->Stop();
  std::string drawn = h.spin->Text();
  // Stopping ends with a carriage return and erase-to-end-of-line, which leaves the line blank.
  EXPECT_TRUE(drawn.ends_with("\r\x1b[K")) << drawn;
  s->Stop();  // a second stop does nothing
  EXPECT_EQ(h.spin->Text(), drawn);
  EXPECT_EQ(h.out->Text(), "");  // never on the output stream (the -o file)
}

TEST_F(UITest, RecordsPrintedDuringASpinnerStartOnAWipedLine) {
  auto term = std::make_shared<StringOutStream>(IsTerminal::kYes);
  // One terminal stream serves as output, error and spinner, so spinner frames and the printed
  // record interleave in a single text.
  UI ui(UIConfig{}, std::make_shared<StringInStream>(""), term, term, term);
  auto s = ui.Spinner("Creating template app...", SpinnerOptions{.Duration = 1ms});
  s->Start();
  ASSERT_TRUE(Eventually([&] { return !term->Text().empty(); }));
  ui.Print(NewTextLog("Created template app"));
  s->Stop();
  std::string screen = term->Text();
  size_t at = screen.find("Created template app\n");
  ASSERT_NE(at, std::string::npos);
  ASSERT_GE(at, 4u);
  // The four bytes before the record are the carriage return and erase sequence, so the record
  // never shares a line with a spinner frame.
  EXPECT_EQ(screen.substr(at - 4, 4), "\r\x1b[K") << screen;
}

TEST_F(UITest, SpinnerMessageCanChangeWhileDrawing) {
  // Run under the sanitizers: concurrent SetMessage and redraw must not race.
  Harness h(UIConfig{}, "", IsTerminal::kYes);
  auto s = h.ui.Spinner("0", SpinnerOptions{.Icon = {"-", "+"}, .Duration = 1ms});
  s->Start();
  ASSERT_TRUE(Eventually([&] { return !h.spin->Text().empty(); }));
  // Two hundred quick updates while frames are drawn; only the last one must eventually appear.
  for (int i = 1; i <= 200; ++i) s->SetMessage("m" + std::to_string(i));
  EXPECT_TRUE(Eventually([&] { return h.spin->Text().find(" m200") != std::string::npos; }));
  s->Stop();
}

}  // namespace
}  // namespace tessary::terminal
