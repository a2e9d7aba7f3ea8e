#include "commands/flag_builders.h"

#include "base/build_info.h"

namespace tessary::commands {

using cli::flags::Flag;

std::string DocsLink(std::string_view page) {
  std::string link(build::DocsURL);
  if (!page.empty()) {
    link += '/';
    link += page;
  }
  return link;
}

std::vector<Flag> ProjectInputFlags(ProjectInputs& in, std::string_view app_context) {
  return {AppFlagWithContext(&in.App, app_context), ProjectFlag(&in.Project), ProductFlag(&in.Products)};
}

}  // namespace tessary::commands
