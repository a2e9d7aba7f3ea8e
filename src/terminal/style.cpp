/*
 * Keeps one process-wide styling switch in an atomic, read and written with relaxed ordering, and
 * builds display text around it. Bold wraps text in the bold-on and reset sequences only while the
 * switch is on. Visible walks text byte by byte: it keeps those two sequences, passes printable
 * characters and valid UTF-8 through, and turns every other control byte into a visible escape.
 */
#include "terminal/style.h"

#include <atomic>

#include "base/format.h"
#include "base/utf8.h"

namespace tessary::terminal {
namespace {
// Off until the UI decides: nothing is styled before the output flags are known.
std::atomic<Styling> g_styling{Styling::kOff};

constexpr std::string_view kBoldOn = "\x1b[1m";
constexpr std::string_view kReset = "\x1b[0m";
}  // namespace

void SetStyling(Styling s) { g_styling.store(s, std::memory_order_relaxed); }
Styling CurrentStyling() { return g_styling.load(std::memory_order_relaxed); }

std::string Bold(std::string_view text) {
  // With styling off the text is copied unchanged, so output stays the same whether or not it is a
  // terminal.
  if (CurrentStyling() == Styling::kOff) return std::string(text);
  std::string out(kBoldOn);
  out += text;
  out += kReset;
  return out;
}

std::string Visible(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Only the exact bold-on and reset sequences are kept; any other escape byte falls through
    // below and is written as "\x1b".
    if (c == 0x1b && CurrentStyling() == Styling::kOn) {
      std::string_view rest = text.substr(i);
      if (rest.starts_with(kBoldOn) || rest.starts_with(kReset)) {
        const std::size_t n = rest.starts_with(kBoldOn) ? kBoldOn.size() : kReset.size();
        out.append(rest.substr(0, n));
        i += n;
        continue;
      }
    }
    if (c < 0x80) {
      if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f) {
        out += Sprintf("\\x%02x", static_cast<unsigned>(c));
      } else {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    char32_t cp = 0;
    const std::size_t len = utf8::Decode(text, i, cp);
    // A length of 0 means Decode rejected the sequence at i, so only this one byte is escaped and
    // the scan resumes at the next byte.
    if (len == 0) {
      out += Sprintf("\\x%02x", static_cast<unsigned>(c));
      ++i;
    } else if (cp >= 0x80 && cp <= 0x9f) {
      out += Sprintf("\\u%04x", static_cast<unsigned>(cp));
      i += len;
    } else {
      out.append(text.substr(i, len));
      i += len;
    }
  }
  return out;
}

}  // namespace tessary::terminal
