#include "commands/schema/datamodels.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "base/format.h"

namespace tessary::commands::schema {

using namespace cli::flags;

const std::vector<LanguageInfo> AllLanguages = {
    {"c_sharp", "C#", "C_SHARP"},          {"java", "Java", "JAVA"},
    {"javascript", "Javascript", "JAVA_SCRIPT"}, {"kotlin", "Kotlin", "KOTLIN"},
    {"objective_c", "Objective-C", "OBJECTIVE_C"}, {"swift", "Swift", "SWIFT"},
    {"typescript", "Typescript", "TYPE_SCRIPT"},
};

namespace {

const std::vector<std::pair<std::string_view, std::string_view>> kLanguageAliases = {
    {"c-sharp", "c_sharp"},         {"csharp", "c_sharp"},    {"c#", "c_sharp"},
    {"js", "javascript"},           {"objective-c", "objective_c"}, {"objectivec", "objective_c"},
    {"obj_c", "objective_c"},       {"obj-c", "objective_c"}, {"objc", "objective_c"},
    {"ts", "typescript"},
};

}  // namespace

Result<void> Language::Set(std::string_view text) {
  if (text.empty()) {
    value_.clear();
    return {};
  }
  std::string lower(text);
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& l : AllLanguages) {
    if (lower == l.Identifier) {
      value_ = lower;
      return {};
    }
  }
  for (const auto& [alias, id] : kLanguageAliases) {
    if (lower == alias) {
      value_ = std::string(id);
      return {};
    }
  }
  std::string ids;
  for (const auto& l : AllLanguages) {
    if (!ids.empty()) ids += ", ";
    ids += l.Identifier;
  }
  return Fail(Errorf("'%s' is not a recognized language, instead try: %s", text, ids));
}

std::vector<Flag> CommandDatamodels::Flags() {
  auto flags = ProjectInputFlags(inputs, "to generate its data models");
  flags.push_back(ValueFlag(&inputs.Language,
                            Meta{.Name = "language",
                                 .Shorthand = "l",
                                 .Usage = {.Description = "Specify the language to generate schema data models in",
                                           .DefaultValue = "<none>"}}));
  flags.push_back(BoolFlag{
      Meta{.Name = "flat",
           .Usage = {.Description = "View generated data models (and associated imports) as a single code block"}},
      &inputs.Flat});
  flags.push_back(BoolFlag{
      Meta{.Name = "no-imports", .Usage = {.Description = "View generated data models without imports"}},
      &inputs.NoImports});
  flags.push_back(StringSliceFlag{
      Meta{.Name = "name", .Usage = {.Description = "Filter generated data models by name(s)"}}, &inputs.Names});
  return flags;
}

Result<void> CommandDatamodels::Handler(const Context&, profile::Profile&, terminal::UI&, cli::Clients&) {
  return Fail(ErrNotImplemented());
}

}  // namespace tessary::commands::schema
