#pragma once
// schema generate: a schema inferred from a sample of a collection or from a JSON file.
#include <string>
#include <vector>

#include "cli/command.h"
#include "commands/flag_builders.h"

namespace tessary::commands::schema {

// The sample size used when --limit is not given.
inline constexpr int kDefaultSampleLimit = 500;

struct GenerateInputs : ProjectInputs {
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
};

class CommandGenerate : public cli::Command, public cli::CommandFlags {
 public:
  std::vector<cli::flags::Flag> Flags() override;
  Result<void> Handler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                       cli::Clients& clients) override;

  GenerateInputs inputs;
};

}  // namespace tessary::commands::schema
