#pragma once
// The EXAMPLES of the manual pages: the main ways to run each command, by command path. The
// docs tool refuses to write the pages while a visible command has none, so a new command
// cannot ship without them.
#include "cli/manpage.h"

namespace tessary::tools {

const cli::ManExamples& Examples();

}  // namespace tessary::tools
