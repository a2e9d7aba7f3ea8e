/*
 * Asks the user one question and returns the answer, either from a terminal read key by key or
 * from plain lines of input. AskPrompt creates a Session, whose Run dispatches on the Prompt
 * variant to one ask overload per prompt kind and repeats the question while the validator refuses
 * the answer. On a terminal, readLine and pick put the input into raw mode for their duration and
 * decode keys through key() and byte(). Otherwise, readLine reads bytes up to a newline, and
 * select prompts take numbers or option texts. AnswerTarget wraps a pointer so that an answer can
 * be written into a string, bool, list or index field after a type check.
 */
#include "terminal/prompt.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <optional>

#include "base/format.h"
#include "base/strings.h"
#include "terminal/prompt_session.h"
#include "terminal/style.h"

namespace tessary::terminal {

// Each error carries a tag type, so callers such as AskPrompt can test it with Is<> regardless of
// the message text.
Error ErrPromptEOF() { return Error("EOF", PromptEOF{}); }
Error ErrPromptInterrupted() { return Error("interrupt", PromptInterrupted{}); }

namespace {
Error ErrTargetType(std::string_view field, std::string_view want) {
  if (field.empty()) return Errorf("cannot store the answer: the target does not hold %s", std::string(want));
  return Errorf("cannot store the answer to %q: its field does not hold %s", std::string(field),
                std::string(want));
}
}  // namespace

// Each constructor captures the pointer in a lambda that checks which alternative the Answer
// holds. It copies the value only when that alternative matches; otherwise the target is left
// unchanged and the error names the kind of answer that arrived.
AnswerTarget::AnswerTarget(std::string* s)
    : write_([s](std::string_view f, const Answer& a, int, const std::vector<int>&) -> Result<void> {
        const auto* v = std::get_if<std::string>(&a);
        if (v == nullptr) return Fail(ErrTargetType(f, "a yes/no or list answer"));
        *s = *v;
        return {};
      }) {}

AnswerTarget::AnswerTarget(bool* b)
    : write_([b](std::string_view f, const Answer& a, int, const std::vector<int>&) -> Result<void> {
        const auto* v = std::get_if<bool>(&a);
        if (v == nullptr) return Fail(ErrTargetType(f, "a text or list answer"));
        *b = *v;
        return {};
      }) {}

AnswerTarget::AnswerTarget(std::vector<std::string>* l)
    : write_([l](std::string_view f, const Answer& a, int, const std::vector<int>&) -> Result<void> {
        const auto* v = std::get_if<std::vector<std::string>>(&a);
        if (v == nullptr) return Fail(ErrTargetType(f, "a text or yes/no answer"));
        *l = *v;
        return {};
      }) {}

// This target ignores the Answer itself and relies on the index: a negative index, such as the -1
// that multi() produces, is refused.
AnswerTarget::AnswerTarget(int* index)
    : write_([index](std::string_view f, const Answer&, int i, const std::vector<int>&) -> Result<void> {
        if (i < 0) return Fail(ErrTargetType(f, "an answer other than a single choice"));
        *index = i;
        return {};
      }) {}

// Accepts only list answers and copies the indexes passed with them, which multi() has already
// sorted and deduplicated.
AnswerTarget::AnswerTarget(std::vector<int>* indexes)
    : write_([indexes](std::string_view f, const Answer& a, int, const std::vector<int>& is) -> Result<void> {
        if (!std::holds_alternative<std::vector<std::string>>(a)) {
          return Fail(ErrTargetType(f, "an answer other than a multiple choice"));
        }
        *indexes = is;
        return {};
      }) {}

Result<void> AnswerTarget::Write(std::string_view field, const Answer& answer, int index,
                                 const std::vector<int>& indexes) const {
  return write_(field, answer, index, indexes);
}

// Field names match ignoring ASCII case, so "Name" finds a field registered as "name". With
// several matches the first in fields_ wins, and nullptr means there is no such field.
const AnswerTarget* AnswerFields::Find(std::string_view name) const {
  std::string want = AsciiLower(name);
  for (const auto& [field, target] : fields_) {
    if (AsciiLower(field) == want) return &target;
  }
  return nullptr;
}

// A yes/no answer always passes, since false is still an answer; a text or list answer fails when
// it is empty.
Validator Required() {
  return [](const Answer& a) -> Result<void> {
    bool empty = std::visit(
        [](const auto& v) {
          if constexpr (std::is_same_v<std::decay_t<decltype(v)>, bool>) {
            return false;
          } else {
            return v.empty();
          }
        },
        a);
    if (empty) return Fail(Error("Value is required"));
    return {};
  };
}

namespace detail {
namespace {

// Number of options the interactive list shows at once; longer lists scroll.
constexpr size_t kPageSize = 7;

enum class KeyKind { kChar, kEnter, kBackspace, kUp, kDown, kLeft, kRight, kInterrupt, kEndOfText, kOther };
struct Key {
  KeyKind kind;
  char ch = 0;
};

// Puts a terminal descriptor into non-canonical, no-echo mode without signals (so that Ctrl-C
// reaches the prompt as a key and becomes its interrupt error), and restores it afterwards.
class RawMode {
 public:
  // The terminal stays untouched, and the destructor does nothing, when the descriptor is
  // negative, is not a terminal, or its settings cannot be read or changed. VMIN 1 with VTIME 0
  // makes each read wait for at least one byte, with no timeout.
  explicit RawMode(int fd) : fd_(fd) {
    if (fd_ < 0 || isatty(fd_) != 1 || tcgetattr(fd_, &saved_) != 0) return;
    termios raw = saved_;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // TCSANOW keeps what was typed ahead of the prompt.
    active_ = tcsetattr(fd_, TCSANOW, &raw) == 0;
  }
  ~RawMode() {
    if (active_) tcsetattr(fd_, TCSANOW, &saved_);
  }
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

class Session {
 public:
  Session(InStream& in, OutStream& out, OutStream& err)
      : in_(in), out_(out), err_(err), tty_(in.IsTerminal()) {}

  // Asks until the answer passes validation. A refusal is printed to the error stream with the
  // validator's message and the prompt is shown again, while read errors, end of input and
  // interrupts return at once.
  Result<Asked> Run(const Prompt& prompt, const Validator& validate) {
    for (;;) {
      auto asked = std::visit([this](const auto& p) { return ask(p); }, prompt);
      if (!asked) return asked;
      if (validate) {
        if (auto ok = validate(asked->answer); !ok) {
          complain(ok.error().Message());
          continue;
        }
      }
      return asked;
    }
  }

 private:
  enum class Echo { kNo, kYes };

  // Write results are discarded, so a failed write does not end the prompt.
  void show(std::string_view text) { (void)out_.Write(text); }
  void complain(std::string_view why) {
    (void)err_.Write(Sprintf("X Sorry, your reply was invalid: %s\n", Visible(why)));
  }

  // A read of zero bytes becomes an empty optional, which callers treat as the end of input.
  Result<std::optional<char>> byte() {
    char c = 0;
    auto n = in_.Read(&c, 1);
    if (!n) return Fail(n.error());
    if (*n == 0) return std::optional<char>();
    return std::optional<char>(c);
  }

  // Turns input bytes into keys: CR and LF are enter, DEL and BS are backspace, Ctrl-C is
  // interrupt and Ctrl-D is end of text. Bytes of 0x80 and above count as ordinary characters, so
  // a UTF-8 character arrives as several kChar keys.
  Result<Key> key() {
    auto b = byte();
    if (!b) return Fail(b.error());
    if (!*b) return Fail(ErrPromptEOF());
    char c = **b;
    switch (c) {
      case '\r':
      case '\n':
        return Key{KeyKind::kEnter};
      case 0x7f:
      case 0x08:
        return Key{KeyKind::kBackspace};
      case 0x03:
        return Key{KeyKind::kInterrupt};
      case 0x04:
        return Key{KeyKind::kEndOfText};
      case 0x1b: {
        auto b2 = byte();
        if (!b2) return Fail(b2.error());
        // Arrow keys arrive as ESC, then '[' or 'O', then a letter; for example, ESC [ A is up.
        // Any other byte after ESC is consumed and the key ignored, and input ending inside the
        // sequence also gives an ignored key rather than end of input.
        if (!*b2 || (**b2 != '[' && **b2 != 'O')) return Key{KeyKind::kOther};
        auto b3 = byte();
        if (!b3) return Fail(b3.error());
        if (!*b3) return Key{KeyKind::kOther};
        switch (**b3) {
          case 'A':
            return Key{KeyKind::kUp};
          case 'B':
            return Key{KeyKind::kDown};
          case 'C':
            return Key{KeyKind::kRight};
          case 'D':
            return Key{KeyKind::kLeft};
          default:
            return Key{KeyKind::kOther};
        }
      }
      default:
        // Remaining control bytes, such as Tab, are ignored rather than added to the line.
        if (static_cast<unsigned char>(c) < 0x20) return Key{KeyKind::kOther};
        return Key{KeyKind::kChar, c};
    }
  }

  // One line of text. Without a terminal: the bytes up to a line break (the input ending after
  // some text ends the line too). On a terminal: keys, echoed or not, until enter.
  Result<std::string> readLine(Echo echo) {
    std::string line;
    if (!tty_) {
      for (;;) {
        auto b = byte();
        if (!b) return Fail(b.error());
        if (!*b) {
          // Input that ends with nothing read is end of input; input that ends after some text
          // returns that text as the last line.
          if (line.empty()) return Fail(ErrPromptEOF());
          break;
        }
        if (**b == '\n') break;
        line += **b;
      }
      // Drops the CR of a CRLF line ending.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      show("\n");  // the answer was not echoed; keep what follows on its own line
      return line;
    }
    // Raw mode lasts until readLine returns, on every path, because the destructor restores the
    // saved settings.
    RawMode raw(in_.Fd());
    for (;;) {
      auto k = key();
      if (!k) return Fail(k.error());
      switch (k->kind) {
        case KeyKind::kEnter:
          show("\n");
          return line;
        case KeyKind::kInterrupt:
          show("\n");
          return Fail(ErrPromptInterrupted());
        case KeyKind::kEndOfText:
          // Ctrl-D ends the input only on an empty line; once text has been typed it is ignored.
          if (line.empty()) {
            show("\n");
            return Fail(ErrPromptEOF());
          }
          break;
        case KeyKind::kBackspace: {
          if (line.empty()) break;
          // Drop a whole UTF-8 character.
          while (!line.empty() && (static_cast<unsigned char>(line.back()) & 0xC0) == 0x80) line.pop_back();
          if (!line.empty()) line.pop_back();
          if (echo == Echo::kYes) show("\b \b");
          break;
        }
        case KeyKind::kChar:
          line += k->ch;
          if (echo == Echo::kYes) show(std::string_view(&k->ch, 1));
          break;
        default:
          break;
      }
    }
  }

  // Shows the help text when the answer is "?" and there is one; true when it did.
  bool helped(const std::string& line, const std::string& help) {
    // Without help text, "?" is returned as an ordinary answer.
    if (line != "?" || help.empty()) return false;
    show(Sprintf("  %s\n", Visible(help)));
    return true;
  }

  Result<Asked> ask(const InputPrompt& p) {
    for (;;) {
      show(Sprintf("? %s %s", Visible(p.Message),
                   p.Default.empty() ? std::string() : "(" + Visible(p.Default) + ") "));
      auto line = readLine(Echo::kYes);
      if (!line) return Fail(line.error());
      if (helped(*line, p.Help)) continue;
      // Only an empty line takes the default; a line of spaces is kept as typed.
      return Asked{line->empty() ? p.Default : *line};
    }
  }

  Result<Asked> ask(const PasswordPrompt& p) {
    for (;;) {
      show(Sprintf("? %s ", Visible(p.Message)));
      auto line = readLine(Echo::kNo);
      if (!line) return Fail(line.error());
      if (helped(*line, p.Help)) continue;
      return Asked{*line};
    }
  }

  Result<Asked> ask(const ConfirmPrompt& p) {
    for (;;) {
      show(Sprintf("? %s %s ", Visible(p.Message), p.Default ? "(Y/n)" : "(y/N)"));
      auto line = readLine(Echo::kYes);
      if (!line) return Fail(line.error());
      if (helped(*line, p.Help)) continue;
      // Case and surrounding blanks are ignored, so " Yes " counts as yes; an empty reply takes
      // the default, and anything else is refused and asked again.
      std::string a = AsciiLower(TrimBlanks(*line));
      if (a.empty()) return Asked{p.Default};
      if (a == "y" || a == "yes") return Asked{true};
      if (a == "n" || a == "no") return Asked{false};
      complain(Sprintf("%q is not a valid answer, please answer yes or no", TrimBlanks(*line)));
    }
  }

  // The option a typed answer names: its exact text, or its 1-based number.
  static std::optional<int> choice(const std::vector<std::string>& options, const std::string& typed) {
    for (size_t i = 0; i < options.size(); ++i) {
      if (options[i] == typed) return static_cast<int>(i);
    }
    std::string t = TrimBlanks(typed);
    for (size_t i = 0; i < options.size(); ++i) {
      if (TrimBlanks(options[i]) == t) return static_cast<int>(i);
    }
    if (!t.empty() &&
        std::all_of(t.begin(), t.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }) &&
        t.size() < 10) {
      int n = std::stoi(t);
      if (n >= 1 && static_cast<size_t>(n) <= options.size()) return n - 1;
    }
    return std::nullopt;
  }

  // Returns the first position holding v, or -1 when v is not an option.
  static int indexOf(const std::vector<std::string>& options, const std::string& v) {
    auto it = std::find(options.begin(), options.end(), v);
    return it == options.end() ? -1 : static_cast<int>(it - options.begin());
  }

  // For a single choice the list of indexes stays empty, and the index is the chosen position.
  static Asked single(const std::vector<std::string>& options, int i) { return Asked{options[i], i, {}}; }
  // Indexes are sorted and deduplicated, so the texts follow option order: typing "2,1,2" gives
  // indexes [0,1] and the first two option texts.
  static Asked multi(const std::vector<std::string>& options, std::vector<int> is) {
    std::sort(is.begin(), is.end());
    is.erase(std::unique(is.begin(), is.end()), is.end());
    std::vector<std::string> texts;
    for (int i : is) texts.push_back(options[i]);
    return Asked{std::move(texts), -1, std::move(is)};
  }

  void listOptions(const std::vector<std::string>& options) {
    std::string text;
    for (size_t i = 0; i < options.size(); ++i) text += Sprintf("  %d) %s\n", i + 1, Visible(options[i]));
    show(text);
  }

  Result<Asked> ask(const SelectPrompt& p) {
    if (p.Options.empty()) return Fail(Error("please provide options to select from"));
    // A default that is not one of the options falls back to the first option.
    int def = std::max(indexOf(p.Options, p.Default), 0);
    if (tty_) {
      auto chosen = pick(p.Message, p.Options, def, nullptr);
      if (!chosen) return Fail(chosen.error());
      return single(p.Options, chosen->front());
    }
    for (;;) {
      show(Sprintf("? %s\n", Visible(p.Message)));
      listOptions(p.Options);
      show(Sprintf("  Answer (%s): ", Visible(p.Options[def])));
      auto line = readLine(Echo::kYes);
      if (!line) return Fail(line.error());
      if (helped(*line, p.Help)) continue;
      if (TrimBlanks(*line).empty()) return single(p.Options, def);
      if (auto i = choice(p.Options, *line)) return single(p.Options, *i);
      complain(Sprintf("%q is not one of the options", TrimBlanks(*line)));
    }
  }

  Result<Asked> ask(const MultiSelectPrompt& p) {
    if (p.Options.empty()) return Fail(Error("please provide options to select from"));
    std::vector<int> defs;
    for (const auto& d : p.Default) {
      // Defaults that are not options are skipped without a message.
      if (int i = indexOf(p.Options, d); i >= 0) defs.push_back(i);
    }
    if (tty_) {
      auto chosen = pick(p.Message, p.Options, 0, &defs);
      if (!chosen) return Fail(chosen.error());
      return multi(p.Options, *chosen);
    }
    for (;;) {
      show(Sprintf("? %s\n", Visible(p.Message)));
      listOptions(p.Options);
      std::string shown;
      for (int i : defs) shown += (shown.empty() ? "" : ", ") + Visible(p.Options[i]);
      show(shown.empty() ? std::string("  Answers, separated by commas: ")
                         : Sprintf("  Answers, separated by commas (%s): ", shown));
      auto line = readLine(Echo::kYes);
      if (!line) return Fail(line.error());
      if (helped(*line, p.Help)) continue;
      if (TrimBlanks(*line).empty()) return multi(p.Options, defs);
      std::vector<int> chosen;
      std::optional<std::string> bad;
      // Splits the line on commas and skips blank parts, so "1,,3" picks the first and third
      // options. The first part that matches no option stops the loop and is quoted in the
      // complaint.
      std::string_view rest = *line;
      while (!bad) {
        size_t comma = rest.find(',');
        std::string part(rest.substr(0, comma));
        if (!TrimBlanks(part).empty()) {
          if (auto i = choice(p.Options, part)) {
            chosen.push_back(*i);
          } else {
            bad = TrimBlanks(part);
          }
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
      if (!bad) return multi(p.Options, chosen);
      complain(Sprintf("%q is not one of the options", *bad));
    }
  }

  // The interactive list: arrows move, space toggles (multiple choice), right selects all, left
  // none, enter accepts. `checked` is null for a single choice. Returns the chosen indexes.
  Result<std::vector<int>> pick(const std::string& message, const std::vector<std::string>& options,
                                int cursor, std::vector<int>* checked) {
    RawMode raw(in_.Fd());
    std::vector<bool> on(options.size(), false);
    if (checked != nullptr) {
      // The defaults come from indexOf and only non-negative results are kept, so each is a valid
      // position in on.
      for (int i : *checked) on[i] = true;
    }
    size_t top = 0;
    size_t drawn = 0;  // lines of the last drawing
    // Redraws the whole list in place. top scrolls so the cursor stays within the seven shown
    // lines: with cursor 9 and top 0, top becomes 3 and options 3 to 9 are shown. drawn counts the
    // title plus the shown options, so the next drawing moves up that many lines and clears to the
    // end of the screen first.
    auto draw = [&] {
      auto c = static_cast<size_t>(cursor);
      if (c < top) top = c;
      if (c >= top + kPageSize) top = c - kPageSize + 1;
      std::string text;
      if (drawn > 0) text += Sprintf("\x1b[%dA", drawn);
      text += "\r\x1b[J";
      text += Sprintf("? %s  [Use arrows to move%s, enter to accept]\n", Visible(message),
                      checked != nullptr ? ", space to select" : "");
      size_t end = std::min(options.size(), top + kPageSize);
      for (size_t i = top; i < end; ++i) {
        text += i == c ? "> " : "  ";
        if (checked != nullptr) text += on[i] ? "[x] " : "[ ] ";
        text += Visible(options[i]);
        text += "\n";
      }
      drawn = 1 + (end - top);
      show(text);
    };
    // Replaces the list with a single summary line of the message and the answer, so the
    // scrollback keeps only the result.
    auto finish = [&](std::string_view answer) {
      show(Sprintf("\x1b[%dA\r\x1b[J? %s %s\n", drawn, Visible(message), Visible(answer)));
    };
    show("\x1b[?25l");  // hide the cursor while the list is up
    draw();
    for (;;) {
      auto k = key();
      // A read error or end of input shows the cursor again before returning; the list stays on
      // screen.
      if (!k) {
        show("\x1b[?25h");
        return Fail(k.error());
      }
      int n = static_cast<int>(options.size());
      switch (k->kind) {
        case KeyKind::kUp:
          // Up and down wrap around: from the first of five options, up moves to the fifth.
          cursor = (cursor + n - 1) % n;
          break;
        case KeyKind::kDown:
          cursor = (cursor + 1) % n;
          break;
        case KeyKind::kChar:
          if (k->ch == ' ' && checked != nullptr) on[cursor] = !on[cursor];
          break;
        case KeyKind::kRight:
          if (checked != nullptr) std::fill(on.begin(), on.end(), true);
          break;
        case KeyKind::kLeft:
          if (checked != nullptr) std::fill(on.begin(), on.end(), false);
          break;
        case KeyKind::kInterrupt:
          finish("");
          show("\x1b[?25h");
          return Fail(ErrPromptInterrupted());
        // For a multiple choice the result lists the checked options in order and is empty when
        // none is checked; for a single choice it is the option under the cursor.
        case KeyKind::kEnter: {
          std::vector<int> chosen;
          std::string answer;
          if (checked == nullptr) {
            chosen.push_back(cursor);
            answer = options[cursor];
          } else {
            for (int i = 0; i < n; ++i) {
              if (!on[i]) continue;
              chosen.push_back(i);
              answer += (answer.empty() ? "" : ", ") + options[i];
            }
          }
          finish(answer);
          show("\x1b[?25h");
          return chosen;
        }
        default:
          break;
      }
      draw();
    }
  }

  InStream& in_;
  OutStream& out_;
  OutStream& err_;
  bool tty_;
};

}  // namespace

Result<Asked> AskPrompt(const Prompt& prompt, const Validator& validate, InStream& in, OutStream& out,
                        OutStream& err) {
  // Each call builds its own Session, so nothing carries over between questions.
  auto asked = Session(in, out, err).Run(prompt, validate);
  // On a terminal the user ended the input on purpose; anywhere else nobody was there to answer,
  // and the run needs to say how to supply the answer instead.
  if (!asked && asked.error().Is<PromptEOF>() && !in.IsTerminal()) {
    return Fail(
        ErrPromptNoAnswer(std::visit([](const auto& p) -> const std::string& { return p.Message; }, prompt)));
  }
  return asked;
}

}  // namespace detail
}  // namespace tessary::terminal
