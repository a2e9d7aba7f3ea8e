/*
 * Routes every record a command prints, and every prompt it asks, through one object built from
 * the output flags. The constructor fills any null stream with the matching standard descriptor
 * and sets the global styling switch. Print renders and writes records while holding a mutex. When
 * either output stream is a terminal, it also goes through the spinner line that it shares with
 * the animated spinners it hands out. Prompts read from the input stream, write to the output
 * stream and send complaints about answers to the error stream.
 */
#include "terminal/ui.h"

#include <unistd.h>

#include "terminal/prompt_session.h"
#include "terminal/stdlog.h"

namespace tessary::terminal {

UI::UI(UIConfig config, std::shared_ptr<InStream> in, std::shared_ptr<OutStream> out,
       std::shared_ptr<OutStream> err, std::shared_ptr<OutStream> spinner_out)
    : config_(std::move(config)),
      minimal_(config_.DisableColors || config_.OutputFormat.IsJSON()),
      in_(in ? std::move(in) : std::make_shared<FdInStream>(STDIN_FILENO)),
      out_(out ? std::move(out) : std::make_shared<FdOutStream>(STDOUT_FILENO)),
      err_(err ? std::move(err) : std::make_shared<FdOutStream>(STDERR_FILENO)),
      spinner_out_(spinner_out ? std::move(spinner_out) : std::make_shared<FdOutStream>(STDOUT_FILENO)),
      spinner_line_(std::make_shared<SpinnerLine>()),
      print_mu_(std::make_unique<std::mutex>()) {
  // Styling follows minimal mode, so JSON output and disabled colours never carry escape
  // sequences.
  SetStyling(minimal_ ? Styling::kOff : Styling::kOn);
}

Result<void> UI::Ask(const AnswerFields& target, const std::vector<Question>& questions) {
  // Every question must have somewhere to go before the user is asked anything.
  for (const auto& q : questions) {
    // This first pass checks every name before any prompt is shown, so a missing field never
    // leaves the user half-way through a set of questions.
    if (target.Find(q.Name) == nullptr) return Fail(Errorf("no answer field named %q", q.Name));
  }
  for (const auto& q : questions) {
    auto asked = detail::AskPrompt(q.Prompt, q.Validate, *in_, *out_, *err_);
    if (!asked) return Fail(asked.error());
    // Find cannot return null here, because the first pass already checked every name against the
    // same target.
    if (auto w = target.Find(q.Name)->Write(q.Name, asked->answer, asked->index, asked->indexes); !w)
      return w;
  }
  return {};
}

Result<void> UI::AskOne(AnswerTarget target, const Prompt& prompt) {
  auto asked = detail::AskPrompt(prompt, nullptr, *in_, *out_, *err_);
  if (!asked) return Fail(asked.error());
  return target.Write("", asked->answer, asked->index, asked->indexes);
}

Result<bool> UI::confirm(std::string text) {
  bool yes = false;
  if (auto r = AskOne(&yes, ConfirmPrompt{.Message = std::move(text), .Default = false}); !r)
    return Fail(r.error());
  return yes;
}

void UI::write(OutStream& stream, const std::string& text) {
  // A stream whose write fails falls back to the standard logger, so the text is not lost
  // silently.
  if (!stream.Write(text)) StandardLog(text);
}

void UI::Print(std::span<const Log> logs) {
  std::lock_guard lock(*print_mu_);
  auto print = [&] {
    for (const auto& log : logs) {
      auto text = log.Print(config_.OutputFormat);
      if (!text) {
        // The failing record and everything after it are replaced by one error record.
        auto failed = NewErrorLog(text.error()).Print(config_.OutputFormat);
        // When even the error record cannot be rendered, the bare error message is written; the
        // return ends the loop, which drops every later record.
        write(*err_, (failed ? *failed : text.error().Message()) + "\n");
        return;
      }
      write(log.Level == kLogLevelError ? *err_ : *out_, *text + "\n");
    }
  };
  // Output goes through the shared spinner line only when a terminal is involved; redirected
  // output is written directly.
  if (out_->IsTerminal() || err_->IsTerminal()) {
    spinner_line_->PrintOver(*spinner_out_, print);
  } else {
    print();
  }
}

std::unique_ptr<terminal::Spinner> UI::Spinner(std::string message, SpinnerOptions options) {
  // The animated spinner gets the same spinner line that Print uses, so both share one place to
  // draw.
  if (minimal_ || !spinner_out_->IsTerminal()) return std::make_unique<NoopSpinner>();
  return std::make_unique<AnimatedSpinner>(spinner_out_, std::move(message), std::move(options),
                                           spinner_line_);
}

}  // namespace tessary::terminal
