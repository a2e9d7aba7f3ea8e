#pragma once
// schema datamodels: the client data model code the service generates from an app's schemas.
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "commands/flag_builders.h"

namespace tessary::commands::schema {

struct LanguageInfo {
  std::string_view Identifier;
  std::string_view DisplayName;
  std::string_view ServiceValue;
};

// The languages models can be generated in, in the order they are offered.
extern const std::vector<LanguageInfo> kAllLanguages;

// A language identifier ("" when none was chosen). Set takes an identifier or one of its aliases
// in any case.
class Language {
 public:
  const std::string& String() const { return value_; }
  static std::string_view Type() { return "string"; }
  Result<void> Set(std::string_view text);

 private:
  std::string value_;
};

struct DatamodelsInputs : ProjectInputs, cli::InputResolver {
  bool Flat = false;
  schema::Language Language;
  bool NoImports = false;
  std::vector<std::string> Names;

  // Asks for the language, and then whether to omit imports and to group the models, when no
  // language was given.
  Result<void> Resolve(profile::Profile& profile, terminal::UI& ui) override;
};

// A language by its identifier; nullptr when there is none such.
const LanguageInfo* FindLanguage(std::string_view identifier);

class CommandDatamodels : public cli::AppCommand, public cli::CommandFlags, public cli::CommandInputs {
 public:
  CommandDatamodels() : AppCommand(cli::SkipAppPrompt::kYes) {}
  cli::ProjectInputs& Project() override { return inputs; }
  std::vector<cli::flags::Flag> Flags() override;
  cli::InputResolver& Inputs() override { return inputs; }
  Result<void> AppHandler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                          cli::Clients& clients, const dosk::App& app) override;

  DatamodelsInputs inputs;
};

}  // namespace tessary::commands::schema
