#pragma once
// Terminal styling (ANSI select-graphic-rendition sequences) behind one process-wide switch. The
// UI sets the switch when it is made; styling is then written exactly when it is on, whether or
// not the output is a terminal. This switch is the only global mutable state of the program.
#include <string>
#include <string_view>

namespace tessary::terminal {

enum class Styling { kOff, kOn };

void SetStyling(Styling s);
Styling CurrentStyling();

// `text` between the bold-on and reset sequences when styling is on, else `text` unchanged.
std::string Bold(std::string_view text);

// `text` as it may safely reach a terminal: control characters other than line feed and tab
// become visible escapes ("\x1b", "\x7f"), as do C1 controls ("\u009b") and bytes that are not
// UTF-8 ("\xff"), so that text from a server or a file can neither move the cursor, clear the
// screen, set the window title nor write the clipboard. While styling is on, the bold-on and
// reset sequences that Bold writes are kept as they are.
std::string Visible(std::string_view text);

}  // namespace tessary::terminal
