#pragma once
// Questions the UI asks. On a terminal the prompts are interactive (arrow keys move, space
// toggles a choice, enter accepts; Ctrl-C gives the interrupt error). When the input is not a
// terminal each question reads one line, so that scripts and tests can answer:
//   text and password: the line (an empty line takes the default);
//   yes/no: y, yes, n or no in any case (an empty line takes the default);
//   single choice: an option's text or its 1-based number (an empty line takes the default, or
//     the first option when there is none);
//   multiple choice: options (text or number) separated by commas (an empty line takes the
//     defaults).
// An answer that is not acceptable is explained on the error stream and the question is asked
// again. When the input ends the prompt fails with ErrPromptEOF; without a terminal the error
// names the question and what answers it instead (ErrPromptNoAnswer, PromptFlags).
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"

namespace tessary::terminal {

struct InputPrompt {
  std::string Message;
  std::string Default;
  std::string Help;
};

// The typed characters are never echoed.
struct PasswordPrompt {
  std::string Message;
  std::string Help;
};

struct ConfirmPrompt {
  std::string Message;
  bool Default = false;
  std::string Help;
};

struct SelectPrompt {
  std::string Message;
  std::vector<std::string> Options;
  std::string Default;  // an option's text; empty: none
  std::string Help;
};

struct MultiSelectPrompt {
  std::string Message;
  std::vector<std::string> Options;
  std::vector<std::string> Default;  // options' texts
  std::string Help;
};

using Prompt = std::variant<InputPrompt, PasswordPrompt, ConfirmPrompt, SelectPrompt, MultiSelectPrompt>;

// Payloads of the two errors a prompt gives when it gets no answer; their messages are "EOF"
// and "interrupt".
struct PromptEOF {};
struct PromptInterrupted {};
Error ErrPromptEOF();
Error ErrPromptInterrupted();

// What answers a question when nobody can type: scripts and CI read this in the error of a prompt
// whose input ended. Every question the commands ask has an entry (a unit test reads the command
// sources to hold new questions to that), so that such a run says which flag to pass.
struct PromptFlag {
  std::string_view question;  // the prompt's message; %s, %d and %q stand for any text
  std::string_view command;   // the command path without the tool's name; empty: every command
  std::string_view flag;      // what supplies the answer ("--remote"); empty: only a terminal does
};
std::span<const PromptFlag> PromptFlags();
// The entry for `question` asked by `command`: the command's own entry, else the one for every
// command; nullptr when there is none.
const PromptFlag* FindPromptFlag(std::string_view question, std::string_view command);
// Names the command this process runs for the lookup above, as its help shows it
// ("tessary apps create"); the tool's own name is dropped.
void SetPromptCommand(std::string_view path);
// The error of a prompt whose input ended without a terminal: "no answer to %q on standard input
// (pass <flag>, or run in a terminal)", or "(run in a terminal)" when no flag answers it. It
// carries PromptEOF, as the bare end of input does.
Error ErrPromptNoAnswer(std::string_view question);

// A prompt's answer: text (text, password, single choice: the chosen option's text), bool
// (yes/no) or several texts (multiple choice, in the options' order).
using Answer = std::variant<std::string, bool, std::vector<std::string>>;

// Where an answer goes. A single choice can also be stored as the chosen option's 0-based index
// (int), a multiple choice as indexes (std::vector<int>). Types with
// WriteAnswer(field name, Answer) -> Result<void> (such as flag value types that parse the chosen
// option's text) receive the answer themselves. Storing an answer into a target of an unfitting
// type fails.
class AnswerTarget {
 public:
  using Writer = std::function<Result<void>(std::string_view field, const Answer& answer, int index,
                                            const std::vector<int>& indexes)>;

  AnswerTarget(std::string* s);               // NOLINT: implicit, AskOne(&name, ...) reads well
  AnswerTarget(bool* b);                      // NOLINT
  AnswerTarget(std::vector<std::string>* v);  // NOLINT
  AnswerTarget(int* index);                   // NOLINT
  AnswerTarget(std::vector<int>* indexes);    // NOLINT
  template <class T>
  requires requires(T& t, std::string_view f, const Answer& a) {
    { t.WriteAnswer(f, a) } -> std::same_as<Result<void>>;
  }
  AnswerTarget(T* t)  // NOLINT
      : write_([t](std::string_view f, const Answer& a, int, const std::vector<int>&) {
          return t->WriteAnswer(f, a);
        }) {}

  // Stores `answer` (with the chosen index or indexes for choices, -1 / empty otherwise).
  Result<void> Write(std::string_view field, const Answer& answer, int index,
                     const std::vector<int>& indexes) const;

 private:
  Writer write_;
};

// Several answer targets by field name, for UI::Ask; names are matched without regard to case.
class AnswerFields {
 public:
  AnswerFields(std::initializer_list<std::pair<std::string, AnswerTarget>> fields) : fields_(fields) {}
  // The target whose name equals `name` ignoring case, or nullptr.
  const AnswerTarget* Find(std::string_view name) const;

 private:
  std::vector<std::pair<std::string, AnswerTarget>> fields_;
};

// Checks an answer; an error is shown and the question asked again.
using Validator = std::function<Result<void>(const Answer&)>;
// Refuses an empty answer with "Value is required".
Validator Required();

struct Question {
  std::string Name;
  terminal::Prompt Prompt;
  Validator Validate;  // may be empty
};

}  // namespace tessary::terminal
