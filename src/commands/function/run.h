#pragma once
// function run: runs one function of an app (deployed or local) and shows its result and logs.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/command.h"
#include "commands/flag_builders.h"

namespace tessary::commands::function {

// The app and the function to run, with its arguments and user. The app defaults to the local
// app the command runs in (or names with --local); nothing is asked while resolving.
struct RunInputs : ProjectInputs, cli::InputResolver {
  std::string Name;
  std::vector<std::string> Args;
  std::string User;
  std::string LocalPath;
  bool UseLocalApp = false;
  bool IncludeNodeModules = false;
  bool IncludePackageJSON = false;

  Result<void> Resolve(profile::Profile& profile, terminal::UI& ui) override;
};

class CommandRun : public cli::AppCommand, public cli::CommandFlags, public cli::CommandInputs {
 public:
  CommandRun() : AppCommand(cli::SkipAppPrompt::kYes) {}
  cli::ProjectInputs& Project() override { return inputs; }
  std::vector<cli::flags::Flag> Flags() override;
  cli::InputResolver& Inputs() override { return inputs; }
  Result<void> AppHandler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                          cli::Clients& clients, const dosk::App& app) override;

  RunInputs inputs;
};

// One --args value as the function receives it: a JSON object or array as that value, else a
// decimal integer, else a (finite) floating-point number, else the text itself.
nlohmann::ordered_json ParseArgument(const std::string& text);

// The option that stands for the system user in the user choice.
inline constexpr char kSystemUserOption[] = "System User";

}  // namespace tessary::commands::function
