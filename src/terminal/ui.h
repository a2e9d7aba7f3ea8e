#pragma once
// The UI: every record a command prints and every question it asks goes through one object,
// made once per run by the command framework from the global output flags.
//
//   terminal::UI ui(config, std::make_shared<FdInStream>(0), std::make_shared<FdOutStream>(1),
//                   std::make_shared<FdOutStream>(2));
//   ui.Print(NewTextLog("Deleted %d apps", n), NewFollowupLog("Try instead", {"tessary login"}));
//   Result<bool> ok = ui.Confirm("Delete %s?", name);
//
// Tests make it with StringInStream / StringOutStream and answer prompts one line each.
#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/format.h"
#include "terminal/log.h"
#include "terminal/prompt.h"
#include "terminal/spinner.h"
#include "terminal/streams.h"
#include "terminal/style.h"

namespace tessary::terminal {

// Filled from the global flags.
struct UIConfig {
  std::string OutputTarget;             // --output-target: file path, empty for standard output
  terminal::OutputFormat OutputFormat;  // --output-format
  bool DisableColors = false;           // --disable-colors
  bool AutoConfirm = false;             // --yes: confirmations answer themselves with yes
};

class UI {
 public:
  // Minimal mode is on when colours are disabled or the output format is JSON; the styling
  // switch is set to match (styling exactly when minimal mode is off). `spinner_out` is where
  // spinners draw; null means the process's standard output (never the output-target file).
  UI(UIConfig config, std::shared_ptr<InStream> in, std::shared_ptr<OutStream> out,
     std::shared_ptr<OutStream> err, std::shared_ptr<OutStream> spinner_out = nullptr);

  // Asks each question in order and stores each answer in the field of `target` whose name
  // equals the question's name ignoring case. Asks even under auto-confirm. A question without a
  // matching field fails before anything is asked; a prompt's error is returned unchanged.
  Result<void> Ask(const AnswerFields& target, const std::vector<Question>& questions);

  // Shows `prompt` on the output, reads the answer from the input (complaints about an answer go
  // to the error stream) and stores it in `target`. Asks even under auto-confirm.
  Result<void> AskOne(AnswerTarget target, const Prompt& prompt);

  bool AutoConfirm() const { return config_.AutoConfirm; }

  // Under auto-confirm: true at once, nothing shown. Otherwise asks the yes/no question built
  // from `format` and `args` (the format unchanged when there are no args), default no.
  template <class... Args>
  Result<bool> Confirm(std::string_view format, const Args&... args) {
    if (config_.AutoConfirm) return true;
    std::string text;
    if constexpr (sizeof...(Args) == 0) {
      text = std::string(format);
    } else {
      text = Sprintf(format, args...);
    }
    return confirm(std::move(text));
  }

  // Opens `url` in the user's browser with the system's opener ("open" on macOS, "xdg-open"
  // found on PATH elsewhere), run without a shell with the URL as its single argument, and waits
  // for it. Returns the opener's failure (not found, exit status); the caller decides what to
  // print. An address starting with "-" is refused, since the opener would take it as an option.
  Result<void> OpenBrowser(std::string_view url);

  // Prints records in order: each is rendered in the configured format and written, followed by
  // a line break, to the error stream when its level is exactly "error", else to the output
  // stream. A record that fails to render is replaced by an error record carrying the rendering
  // error, and the records after it are dropped. A failed write goes to the standard logger.
  void Print(std::span<const Log> logs);
  template <class... L>
  requires(sizeof...(L) > 0 &&
           (std::same_as<std::remove_cvref_t<L>, Log> && ...)) void Print(const L&... logs) {
    const Log all[] = {logs...};
    Print(std::span<const Log>(all));
  }

  // A spinner showing `message`. In minimal mode, or when the spinner output is not a terminal,
  // one that does nothing.
  std::unique_ptr<terminal::Spinner> Spinner(std::string message, SpinnerOptions options = {});

  const UIConfig& Config() const { return config_; }
  bool Minimal() const { return minimal_; }

 private:
  Result<bool> confirm(std::string text);
  void write(OutStream& stream, const std::string& text);

  UIConfig config_;
  bool minimal_;
  std::shared_ptr<InStream> in_;
  std::shared_ptr<OutStream> out_;
  std::shared_ptr<OutStream> err_;
  std::shared_ptr<OutStream> spinner_out_;
  std::shared_ptr<SpinnerLine> spinner_line_;
  std::unique_ptr<std::mutex> print_mu_;  // keeps records from interleaving; movable UI
};

// The UI for the given configuration and streams (see the constructor).
inline UI NewUI(UIConfig config, std::shared_ptr<InStream> in, std::shared_ptr<OutStream> out,
                std::shared_ptr<OutStream> err) {
  return UI(std::move(config), std::move(in), std::move(out), std::move(err));
}

}  // namespace tessary::terminal
