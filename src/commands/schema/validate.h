#pragma once
// schema validate: checks a collection's documents against the deployed or the local schema.
#include <string>
#include <vector>

#include "cli/command.h"
#include "commands/flag_builders.h"

namespace tessary::commands::schema {

struct ValidateInputs {
  std::string ErrorPath;
  std::string Datasource;
  std::string Database;
  std::string Collection;
  std::string LocalPath;
  bool UseLocalApp = false;
  int Limit = 500;
  std::string Filter;
  std::string Sort;
  int Skip = 0;
  ProjectInputs Project;
};

class CommandValidate : public cli::Command, public cli::CommandFlags {
 public:
  std::vector<cli::flags::Flag> Flags() override;
  Result<void> Handler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                       cli::Clients& clients) override;

  ValidateInputs inputs;
};

}  // namespace tessary::commands::schema
