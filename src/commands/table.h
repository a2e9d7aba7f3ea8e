#pragma once
// The command table: every command and group of the tool, in help-listing order.
#include <vector>

#include "cli/command.h"

namespace tessary::commands {

// The fourteen top-level definitions, in the order they are listed: whoami, login, logout, push,
// pull, apps, users, secrets, function, logs, schema, accessList, profiles, deploy. Every call
// makes fresh command objects.
std::vector<cli::CommandDefinition> Table();

}  // namespace tessary::commands
