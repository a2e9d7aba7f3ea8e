/*
 * Declares the app diff command. DiffInputs holds the local path, the remote app, the project and
 * three include switches that start off false. CommandDiff fills those fields from its flags and
 * exposes them through Inputs().
 */
#pragma once
// app diff: the differences between a local app directory and the deployed app.
#include <string>
#include <vector>

#include "appconfig/io/common/marshal.h"
#include "cli/command.h"

namespace tessary::commands::apps {

struct DiffInputs : cli::InputResolver {
  std::string LocalPath;
  std::string RemoteApp;
  std::string Project;
  bool IncludeNodeModules = false;
  bool IncludePackageJSON = false;
  bool IncludeHosting = false;

  Result<void> Resolve(profile::Profile& profile, terminal::UI& ui) override;
};

class CommandDiff : public cli::Command, public cli::CommandFlags, public cli::CommandInputs {
 public:
  std::vector<cli::flags::Flag> Flags() override;
  // Returns the member itself, so whatever the framework resolves into it is what Handler reads.
  cli::InputResolver& Inputs() override { return inputs; }
  Result<void> Handler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                       cli::Clients& clients) override;

  DiffInputs inputs;
};

}  // namespace tessary::commands::apps
