/*
 * Builds pieces that several commands share: documentation links and ready-made flag lists. Each
 * flag holds a pointer into a struct the caller owns, so parsing writes the values straight into
 * that struct. The struct therefore has to stay alive for as long as the flags are used.
 */
#include "commands/flag_builders.h"

#include "base/build_info.h"
#include "base/format.h"

namespace tessary::commands {

using cli::flags::BoolFlag;
using cli::flags::Flag;
using cli::flags::Meta;

// An empty page gives the bare documentation address with no trailing slash; for example,
// "functions#run" gives the address followed by "/functions#run".
std::string DocsLink(std::string_view page) {
  std::string link(build::DocsURL);
  if (!page.empty()) {
    link += '/';
    link += page;
  }
  return link;
}

std::vector<Flag> ProjectInputFlags(ProjectInputs& in, std::string_view app_context) {
  // The flags point into `in`; `app_context` only adds to the help text of the --app flag.
  return {AppFlagWithContext(&in.App, app_context), ProjectFlag(&in.Project), ProductFlag(&in.Products)};
}

// `verb` begins each description; for example, "Pull" gives "Pull and include app hosting files".
std::vector<Flag> TransferIncludeFlags(std::string_view verb, TransferIncludes& values) {
  return {
      BoolFlag{
          Meta{.Name = "include-node-modules",
               .Usage = {.Description =
                             Sprintf("%s and include app dependencies from a node_modules archive", verb),
                         .Note = "The allowed formats are as a directory or compressed into a .zip, .tar, "
                                 ".tar.gz, or .tgz file"}},
          &values.IncludeNodeModules},
      BoolFlag{Meta{.Name = "include-package-json",
                    .Usage = {.Description =
                                  Sprintf("%s and include app dependencies from a package.json file", verb)}},
               &values.IncludePackageJSON},
      BoolFlag{Meta{.Name = "include-hosting",
                    .Shorthand = "s",
                    .Usage = {.Description = Sprintf("%s and include app hosting files", verb),
                              .Note = "Static Hosting is DEPRECATED"}},
               &values.IncludeHosting},
  };
}

}  // namespace tessary::commands
