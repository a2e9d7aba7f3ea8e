#pragma once
// Terminal styling (ANSI select-graphic-rendition sequences) behind one process-wide switch. The
// UI sets the switch when it is made; styling is then written exactly when it is on, whether or
// not the output is a terminal. This switch is the only global mutable state of the program.
#include <string>
#include <string_view>

namespace tessary::terminal {

enum class Styling { off, on };

void SetStyling(Styling s);
Styling CurrentStyling();

// `text` between the bold-on and reset sequences when styling is on, else `text` unchanged.
std::string Bold(std::string_view text);

}  // namespace tessary::terminal
