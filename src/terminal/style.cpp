#include "terminal/style.h"

#include <atomic>

namespace tessary::terminal {
namespace {
// Off until the UI decides: nothing is styled before the output flags are known.
std::atomic<Styling> g_styling{Styling::off};
}  // namespace

void SetStyling(Styling s) { g_styling.store(s, std::memory_order_relaxed); }
Styling CurrentStyling() { return g_styling.load(std::memory_order_relaxed); }

std::string Bold(std::string_view text) {
  if (CurrentStyling() == Styling::off) return std::string(text);
  std::string out = "\x1b[1m";
  out += text;
  out += "\x1b[0m";
  return out;
}

}  // namespace tessary::terminal
