#pragma once
// Helpers of the command objects: flags over the admin client's value types (deployment model,
// provider region, ...), and the flags shared by the commands that act on one app.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "cli/flags/flags.h"
#include "cli/project_inputs.h"
#include "dosk/apps.h"

namespace tessary::commands {

// A documentation address below the CLI's online documentation.
std::string DocsLink(std::string_view page);

// A CustomFlag whose value is `*target`, which must outlive the parse.
template <class T>
cli::flags::CustomFlag ValueFlag(T* target, cli::flags::Meta meta) {
  return cli::flags::CustomFlag{std::move(meta), std::make_shared<cli::flags::ValueAdapter<T>>(target)};
}

// The shared project and app flags and inputs live with project and app selection.
using cli::AppFlagWithContext;
using cli::AppFlagWithDescription;
using cli::ConfigVersionFlag;
using cli::ProductFlag;
using cli::ProjectFlag;
using cli::ProjectInputs;

// --app with the context words, --project and --product, in that order.
std::vector<cli::flags::Flag> ProjectInputFlags(ProjectInputs& in, std::string_view app_context);

// What pull and push carry besides the configuration, each switched on by a flag.
struct TransferIncludes {
  bool IncludeNodeModules = false;
  bool IncludePackageJSON = false;
  bool IncludeHosting = false;
};

// --include-node-modules, --include-package-json and --include-hosting/-s, in that order, for
// pull and push: their descriptions start with `verb` ("Pull", "Push").
std::vector<cli::flags::Flag> TransferIncludeFlags(std::string_view verb, TransferIncludes& values);

}  // namespace tessary::commands
