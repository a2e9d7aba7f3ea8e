#pragma once
// Flags that many commands share, built here so that the same flag has the same name, shorthand
// and usage text everywhere, and the adapter that lets the admin client's value types (deployment
// model, provider region, ...) serve as flag values.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "cli/flags/flags.h"
#include "dosk/apps.h"

namespace tessary::commands {

// The error of every command whose behaviour has not been built yet.
Error ErrNotImplemented();

// A documentation address below the CLI's online documentation.
std::string DocsLink(std::string_view page);

// Adapts a value type with Set(text), String() and Type() (the admin client's DeploymentModel,
// ProviderRegion, Environment, AppConfigVersion, ...) to a flag value writing into `*target`.
template <class T>
class ValueAdapter : public cli::flags::Value {
 public:
  explicit ValueAdapter(T* target) : target_(target) {}
  Result<void> Set(std::string_view text) override { return target_->Set(text); }
  std::string String() const override { return std::string(target_->String()); }
  std::string Type() const override { return std::string(T::Type()); }

 private:
  T* target_;
};

// A CustomFlag whose value is `*target`, which must outlive the parse.
template <class T>
cli::flags::CustomFlag ValueFlag(T* target, cli::flags::Meta meta) {
  return cli::flags::CustomFlag{std::move(meta), std::make_shared<ValueAdapter<T>>(target)};
}

// --app/-a with "Specify the name or ID of an Tessary" and the context words.
cli::flags::Flag AppFlagWithContext(std::string* value, std::string_view context);
// --app/-a with the given description.
cli::flags::Flag AppFlagWithDescription(std::string* value, std::string description);
// --project.
cli::flags::Flag ProjectFlag(std::string* value);
// The hidden --product, split at commas.
cli::flags::Flag ProductFlag(std::vector<std::string>* value);
// The hidden --config-version.
cli::flags::Flag ConfigVersionFlag(dosk::AppConfigVersion* value, std::string description);

// The inputs that name one app: the project (--project), the app's name or client app ID (--app)
// and the product filter (--product).
struct ProjectInputs {
  std::string Project;
  std::string App;
  std::vector<std::string> Products;
};

// --app with the context words, --project and --product, in that order.
std::vector<cli::flags::Flag> ProjectInputFlags(ProjectInputs& in, std::string_view app_context);

}  // namespace tessary::commands
