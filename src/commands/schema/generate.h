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

class CommandGenerate : public cli::Command, public cli::CommandFlags, public cli::CommandInputs {
 public:
  std::vector<cli::flags::Flag> Flags() override;
  cli::InputResolver& Inputs() override { return inputs; }
  Result<void> Handler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                       cli::Clients& clients) override;

  GenerateInputs inputs;
};

}  // namespace tessary::commands::schema
