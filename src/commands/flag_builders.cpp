#include "commands/flag_builders.h"

#include "base/build_info.h"

namespace tessary::commands {

using cli::flags::Flag;
using cli::flags::Meta;
using cli::flags::StringFlag;
using cli::flags::StringSliceFlag;

Error ErrNotImplemented() { return Error("not implemented yet"); }

std::string DocsLink(std::string_view page) {
  std::string link(build::DocsURL);
  if (!page.empty()) {
    link += '/';
    link += page;
  }
  return link;
}

Flag AppFlagWithContext(std::string* value, std::string_view context) {
  std::string description = "Specify the name or ID of an Tessary";
  if (!context.empty()) {
    description += ' ';
    description += context;
  }
  return AppFlagWithDescription(value, std::move(description));
}

Flag AppFlagWithDescription(std::string* value, std::string description) {
  return StringFlag{Meta{.Name = "app", .Shorthand = "a", .Usage = {.Description = std::move(description)}},
                    value};
}

Flag ProjectFlag(std::string* value) {
  return StringFlag{Meta{.Name = "project", .Usage = {.Description = "Specify the ID of a Ostrel Vellor project"}},
                    value};
}

Flag ProductFlag(std::vector<std::string>* value) {
  return StringSliceFlag{Meta{.Name = "product",
                              .Usage = {.Description = "Specify the Tessary product(s)",
                                        .AllowedValues = {"\"standard\"", "\"vellor\""}},
                              .Hidden = true},
                         value};
}

Flag ConfigVersionFlag(dosk::AppConfigVersion* value, std::string description) {
  return ValueFlag(value, Meta{.Name = "config-version", .Usage = {.Description = std::move(description)}, .Hidden = true});
}

std::vector<Flag> ProjectInputFlags(ProjectInputs& in, std::string_view app_context) {
  return {AppFlagWithContext(&in.App, app_context), ProjectFlag(&in.Project), ProductFlag(&in.Products)};
}

}  // namespace tessary::commands
