#pragma once
// pull: copies a remote app's configuration (and optionally its dependencies, hosting files and
// template frontends) into a local directory.
#include <string>
#include <vector>

#include "appconfig/io/common/marshal.h"
#include "cli/command.h"
#include "commands/flag_builders.h"
#include "dosk/apps.h"

namespace tessary::commands::pull {

struct Inputs : cli::InputResolver, TransferIncludes {
  std::string Project;
  std::string RemoteApp;
  std::string LocalPath;
  dosk::AppConfigVersion AppVersion;
  bool DryRun = false;
  std::vector<std::string> TemplateIDs;
  // The metadata of the local app found around the target (zero when none).
  appconfig::Meta meta;

  Result<void> Resolve(profile::Profile& profile, terminal::UI& ui) override;
};

class CommandPull : public cli::Command, public cli::CommandFlags, public cli::CommandInputs {
 public:
  std::vector<cli::flags::Flag> Flags() override;
  cli::InputResolver& Inputs() override { return inputs; }
  Result<void> Handler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                       cli::Clients& clients) override;

  pull::Inputs inputs;
};

}  // namespace tessary::commands::pull
