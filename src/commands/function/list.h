#pragma once
// function list: the functions of a local app and their directories.
#include <cstdint>
#include <string>
#include <vector>

#include "appconfig/models.h"
#include "base/error.h"
#include "cli/command.h"
#include "terminal/ui.h"

namespace tessary::commands::function {

struct ListInputs {
  std::string LocalPath;
};

class CommandList : public cli::Command, public cli::CommandFlags {
 public:
  std::vector<cli::flags::Flag> Flags() override;
  Result<void> Handler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                       cli::Clients& clients) override;

  ListInputs inputs;
};

// A function of the local app's functions directory.
struct LocalFunction {
  appconfig::Function Function;
  std::int64_t LastModified = 0;  // the source file's modification time, Unix seconds
};

// The functions of `functionsDir`: those listed in its config.json (with a warning for each one
// whose source file is missing), then every other ".js" file, named by its path below the
// directory without ".js". Test functions and node_modules are left out.
Result<std::vector<LocalFunction>> ReadLocalFunctions(terminal::UI& ui, const std::string& functionsDir);

// `unixSeconds` in UTC as "2006-01-02T15:04:05 UTC".
std::string LastDeployed(std::int64_t unixSeconds);

}  // namespace tessary::commands::function
