#pragma once
// profiles list (hidden group): every profile on disk and whether it is logged in.
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cli/command.h"

namespace tessary::commands::profiles {

// One profile file found on disk.
struct Environment {
  std::string Name;
  std::string Filepath;
  std::string PublicAPIKey;
  std::string PrivateAPIKey;
};

// Reads every "<name>.yaml" file of the profile directory `dir`, in name order, and takes the
// keys stored under the top-level key <name>; an absent entry gives empty keys. A file that
// cannot be read or decoded fails the whole operation with "failed to read profile: <name>".
Result<std::vector<Environment>> LoadEnvironments(std::string_view dir);

class CommandList : public cli::Command {
 public:
  Result<void> Handler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                       cli::Clients& clients) override;
};

}  // namespace tessary::commands::profiles
