/*
 * Fetches the client data model code that the service generates from an app's schemas for one
 * language and prints it. Language turns a flag value into an identifier from kAllLanguages and
 * accepts aliases in any case. DatamodelsInputs::Resolve prompts for the language and two display
 * choices only when no language was given. AppHandler then looks the identifier up with
 * FindLanguage and fetches models using that language's service value. It filters them by --name
 * and prints the code per model or merged into one block, then tables of errors and warnings.
 * Resolve must leave Language set, since AppHandler fails with "no language chosen" otherwise.
 */
#include "commands/schema/datamodels.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <span>
#include <utility>

#include "base/format.h"
#include "cli/project_inputs.h"
#include "dosk/client.h"
#include "profile/profile.h"
#include "terminal/ui.h"

namespace tessary::commands::schema {

using namespace cli::flags;

// Each entry is identifier, display name and service value. Resolve offers the display names in
// this order, so the index it gets back indexes this vector directly.
const std::vector<LanguageInfo> kAllLanguages = {
    {"c_sharp", "C#", "C_SHARP"},
    {"java", "Java", "JAVA"},
    {"javascript", "Javascript", "JAVA_SCRIPT"},
    {"kotlin", "Kotlin", "KOTLIN"},
    {"objective_c", "Objective-C", "OBJECTIVE_C"},
    {"swift", "Swift", "SWIFT"},
    {"typescript", "Typescript", "TYPE_SCRIPT"},
};

namespace {

// Maps extra spellings to identifiers. The keys are lower-case because Set lowers its input before
// comparing, so "C#" becomes "c#" and then "c_sharp".
const std::vector<std::pair<std::string_view, std::string_view>> kLanguageAliases = {
    {"c-sharp", "c_sharp"},   {"csharp", "c_sharp"},          {"c#", "c_sharp"},
    {"js", "javascript"},     {"objective-c", "objective_c"}, {"objectivec", "objective_c"},
    {"obj_c", "objective_c"}, {"obj-c", "objective_c"},       {"objc", "objective_c"},
    {"ts", "typescript"},
};

}  // namespace

// Empty text clears the value to "no language". Otherwise identifiers are tried first, then
// aliases, and anything else is rejected.
Result<void> Language::Set(std::string_view text) {
  if (text.empty()) {
    value_.clear();
    return {};
  }
  std::string lower(text);
  // Each char is cast to unsigned char first, so std::tolower never receives a negative value for
  // non-ASCII bytes.
  std::ranges::transform(lower, lower.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& l : kAllLanguages) {
    if (lower == l.Identifier) {
      // The lowered text equals the matched identifier, so the stored value is always canonical
      // even when typed as "JAVA".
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
  // Builds the hint from the identifiers only, comma-separated, e.g. "c_sharp, java, javascript,
  // ..." with no aliases listed.
  std::string ids;
  for (const auto& l : kAllLanguages) {
    if (!ids.empty()) ids += ", ";
    ids += l.Identifier;
  }
  // Quotes the text as the user typed it, not the lowered copy.
  return Fail(Errorf("'%s' is not a recognized language, instead try: %s", text, ids));
}

// Starts from the shared project input flags and appends this command's four flags to them.
std::vector<Flag> CommandDatamodels::Flags() {
  auto flags = ProjectInputFlags(inputs, "to generate its data models");
  flags.push_back(
      ValueFlag(&inputs.Language,
                Meta{.Name = "language",
                     .Shorthand = "l",
                     .Usage = {.Description = "Specify the language to generate schema data models in",
                               .DefaultValue = "<none>"}}));
  flags.push_back(BoolFlag{
      Meta{.Name = "flat",
           .Usage = {.Description =
                         "View generated data models (and associated imports) as a single code block"}},
      &inputs.Flat});
  flags.push_back(BoolFlag{
      Meta{.Name = "no-imports", .Usage = {.Description = "View generated data models without imports"}},
      &inputs.NoImports});
  flags.push_back(StringSliceFlag{
      Meta{.Name = "name", .Usage = {.Description = "Filter generated data models by name(s)"}},
      &inputs.Names});
  return flags;
}

// Does a linear scan returning a pointer into the static vector, valid for the program's life. It
// matches exact identifiers only, not aliases, so callers pass values already normalised by
// Language::Set.
const LanguageInfo* FindLanguage(std::string_view identifier) {
  for (const auto& l : kAllLanguages) {
    if (l.Identifier == identifier) return &l;
  }
  return nullptr;
}

Result<void> DatamodelsInputs::Resolve(profile::Profile&, terminal::UI& ui) {
  // A language given by flag skips every prompt, including the imports and grouping questions,
  // which then keep their flag values.
  if (!Language.String().empty()) return {};
  std::vector<std::string> names;
  for (const auto& l : kAllLanguages) names.push_back(std::string(l.DisplayName));
  int chosen = -1;
  if (auto r = ui.AskOne(
          &chosen,
          terminal::SelectPrompt{.Message = "Select the language you would like to generate data models in",
                                 .Options = names});
      !r) {
    return r;
  }
  // chosen starts at -1, so a prompt that returns without setting it fails here instead of
  // indexing out of range.
  if (chosen < 0 || chosen >= static_cast<int>(kAllLanguages.size()))
    return Fail(Errorf("no language chosen"));
  if (auto r = Language.Set(kAllLanguages[chosen].Identifier); !r) return r;
  // Asked even under --yes: these choose what is printed, they confirm nothing.
  if (!NoImports) {
    if (auto r = ui.AskOne(&NoImports, terminal::ConfirmPrompt{.Message = "Would you like to omit imports?"});
        !r) {
      return r;
    }
  }
  if (!Flat) {
    if (auto r = ui.AskOne(
            &Flat,
            terminal::ConfirmPrompt{.Message = "Would you like group all generated data models together?"});
        !r) {
      return r;
    }
  }
  return {};
}

namespace {

constexpr char kEventModels[] = "SCHEMA.MODELS";

// With noImports the code is returned unchanged. Otherwise a copy of the imports is sorted,
// concatenated with no separator added, and followed by one newline and the code. For example,
// imports {"b","a"} give "ab\n" + code.
std::string withImports(const std::vector<std::string>& imports, const std::string& code, bool noImports) {
  if (noImports) return code;
  std::vector<std::string> sorted = imports;
  std::ranges::stable_sort(sorted);
  std::string out;
  for (const auto& i : sorted) out += i;
  return out + "\n" + code;
}

// The column keys match the headers vector built in AppHandler, in the same order.
terminal::TableRow alertRow(const dosk::SchemaModel& m, const dosk::SchemaModelAlert& a,
                            const std::string& link) {
  return {{"Collection", m.Namespace},
          {"Model Name", m.Name},
          {"Error Code", a.Code},
          {"Message", a.Message},
          {"Link", link}};
}

}  // namespace

// Runs after Resolve, so inputs.Language already holds an identifier, or is empty if none was set.
Result<void> CommandDatamodels::AppHandler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                                           cli::Clients& clients, const dosk::App& app) {
  // The TrackEvent result is discarded, so a tracking failure never stops the command.
  dosk::Client& client = *clients.Dosk;
  (void)client.TrackEvent(ctx, app.GroupID, app.ID, profile.Credentials().PublicAPIKey, kEventModels, {});

  const LanguageInfo* lang = FindLanguage(inputs.Language.String());
  if (lang == nullptr) return Fail(Errorf("no language chosen"));
  auto models = client.SchemaModels(ctx, app.GroupID, app.ID, lang->ServiceValue);
  if (!models) return Fail(models.error());
  // An empty result prints one message and returns, with no code blocks and no error or warning
  // tables.
  if (models->empty()) {
    ui.Print(terminal::NewTextLog("No %s models were generated, check that you have defined a schema",
                                  lang->DisplayName));
    return {};
  }

  // An empty --name list keeps every model. Names are compared exactly, so case must match.
  std::set<std::string> nameSet(inputs.Names.begin(), inputs.Names.end());
  std::vector<dosk::SchemaModel> kept;
  for (const auto& m : *models) {
    if (nameSet.empty() || nameSet.contains(m.Name)) kept.push_back(m);
  }

  std::vector<terminal::Log> logs;
  // In flat mode, imports are deduplicated across models in first-seen order and later sorted by
  // withImports. Codes are joined with one newline. If the name filter kept nothing, nothing is
  // printed.
  if (inputs.Flat) {
    if (!kept.empty()) {
      std::vector<std::string> imports;
      std::set<std::string> seen;
      std::string codes;
      for (std::size_t i = 0; i < kept.size(); ++i) {
        for (const auto& imp : kept[i].Imports) {
          if (seen.insert(imp).second) imports.push_back(imp);
        }
        codes += (i == 0 ? "" : "\n") + kept[i].Code;
      }
      logs.push_back(
          terminal::NewTextLog("The following %s data models were generated from your schema\n\n%s",
                               lang->DisplayName, withImports(imports, codes, inputs.NoImports)));
    }
  } else {
    // Each model gets its own log whose heading shows the model name upper-cased.
    for (const auto& m : kept) {
      std::string upper = m.Name;
      std::ranges::transform(upper, upper.begin(),
                             [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
      logs.push_back(
          terminal::NewTextLog("The following %s data model was generated from your schema: %s\n\n%s",
                               lang->DisplayName, upper, withImports(m.Imports, m.Code, inputs.NoImports)));
    }
  }
  if (!logs.empty()) ui.Print(std::span<const terminal::Log>(logs));

  // Every table row links to the same app schema page built from the profile's base URL.
  const std::string link = Sprintf("%s/groups/%s/apps/%s/schema", profile.DoskBaseURL(), app.GroupID, app.ID);
  std::vector<std::string> headers = {"Collection", "Model Name", "Error Code", "Message", "Link"};
  std::vector<terminal::TableRow> errorRows, warningRows;
  for (const auto& m : kept) {
    // An error row needs both a message and a code. Every warning gets a row. Errors print before
    // warnings, each table only when it has rows.
    if (!m.Error.Message.empty() && !m.Error.Code.empty()) errorRows.push_back(alertRow(m, m.Error, link));
    for (const auto& w : m.Warnings) warningRows.push_back(alertRow(m, w, link));
  }
  if (!errorRows.empty()) {
    ui.Print(terminal::NewTableLog("The following collections have schemas with errors", headers, errorRows));
  }
  if (!warningRows.empty()) {
    ui.Print(
        terminal::NewTableLog("The following collections have schemas with warnings", headers, warningRows));
  }
  return {};
}

}  // namespace tessary::commands::schema
