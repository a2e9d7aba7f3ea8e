#pragma once
// schema generate: a schema inferred from a sample of a collection or from a JSON file.
#include <string>
#include <vector>

#include "cli/command.h"
#include "commands/flag_builders.h"

namespace tessary::commands::schema {

// The sample size used when --limit is not given.
inline constexpr int kDefaultSampleLimit = 500;

struct GenerateInputs : ProjectInputs, cli::InputResolver {
  std::string LocalPath;
  std::string Datasource;
  std::string Database;
  std::string Path;
  std::string Title;
  std::string Collection;
  std::string Filter;
  std::string Projection;
  std::string Sort;
  int Limit = kDefaultSampleLimit;
  int Skip = 0;
  bool Save = false;

  Result<void> Resolve(profile::Profile& profile, terminal::UI& ui) override;
};

// The local app is required: the command's own inputs find it (through --local or the working
// directory) and name its app unless --app and --project do, before the app's inputs are read.
class CommandGenerate : public cli::AppCommand, public cli::CommandFlags, public cli::CommandInputs {
 public:
  CommandGenerate() : AppCommand(cli::SkipAppPrompt::kYes, cli::AppInputsOrder::kAfterCommandInputs) {}
  cli::ProjectInputs& Project() override { return inputs; }
  std::vector<cli::flags::Flag> Flags() override;
  cli::InputResolver& Inputs() override { return inputs; }
  Result<void> AppHandler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                          cli::Clients& clients, const dosk::App& app) override;

  GenerateInputs inputs;
};

}  // namespace tessary::commands::schema
