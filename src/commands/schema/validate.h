/*
 * Declares the schema validate command and the one input record it owns, which it hands out twice:
 * whole, as the input resolver through Inputs(), and its Project member as the project selection
 * through Project().
 */
#pragma once
// schema validate: checks a collection's documents against the deployed or the local schema.
#include <string>
#include <vector>

#include "cli/command.h"
#include "commands/flag_builders.h"

namespace tessary::commands::schema {

struct ValidateInputs : cli::InputResolver {
  std::string ErrorPath;
  std::string Datasource;
  std::string Database;
  std::string Collection;
  std::string LocalPath;
  bool UseLocalApp = false;
  // Limit starts at 500 and Skip at 0 unless something assigns them before AppHandler runs.
  int Limit = 500;
  std::string Filter;
  std::string Sort;
  int Skip = 0;
  // Held as a member, not a base, so Project() returns this field and not the whole inputs object,
  // unlike the secrets commands.
  ProjectInputs Project;

  Result<void> Resolve(profile::Profile& profile, terminal::UI& ui) override;
};

class CommandValidate : public cli::AppCommand, public cli::CommandFlags, public cli::CommandInputs {
 public:
  // Passes kYes to the AppCommand base; the secrets commands that take an app pass kNo.
  CommandValidate() : AppCommand(cli::SkipAppPrompt::kYes) {}
  cli::ProjectInputs& Project() override { return inputs.Project; }
  std::vector<cli::flags::Flag> Flags() override;
  cli::InputResolver& Inputs() override { return inputs; }
  Result<void> AppHandler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                          cli::Clients& clients, const dosk::App& app) override;

  ValidateInputs inputs;
};

}  // namespace tessary::commands::schema
