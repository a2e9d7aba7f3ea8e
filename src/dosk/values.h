#pragma once
// The value types of an app's deployment model, provider region, environment and configuration
// version, as flag values and selection-prompt targets.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace tessary::dosk {

// A selection prompt's answer: the chosen option's text, or nullopt for an answer of another kind.
using PromptAnswer = std::optional<std::string>;

// A text value from a fixed set, as a flag value and a selection-prompt target. `D` gives the set
// as three static functions: Fold (how the letter case of a typed value is read), Valid (whether
// a value is one of the set) and Invalid (the error naming the set). Set folds and checks typed
// text; WriteAnswer checks a chosen option as it is, and an answer of another kind empties the
// value.
template <class D>
class ChoiceValue {
 public:
  ChoiceValue() = default;
  explicit ChoiceValue(std::string v) : value_(std::move(v)) {}
  const std::string& String() const { return value_; }
  static std::string_view Type() { return "string"; }
  Result<void> Set(std::string_view text) { return assign(D::Fold(text)); }
  Result<void> WriteAnswer(std::string_view, const PromptAnswer& answer) {
    if (!answer) {
      value_.clear();
      return {};
    }
    return assign(*answer);
  }
  bool operator==(const ChoiceValue&) const = default;

 private:
  Result<void> assign(std::string v) {
    if (!D::Valid(v)) return tessary::Fail(D::Invalid());
    value_ = std::move(v);
    return {};
  }
  std::string value_;
};

inline const std::vector<std::string> kDeploymentModelValues = {"GLOBAL", "LOCAL"};

class DeploymentModel : public ChoiceValue<DeploymentModel> {
 public:
  using ChoiceValue::ChoiceValue;
  // Upper-cases the input; accepts "", GLOBAL and LOCAL.
  static std::string Fold(std::string_view text);
  static bool Valid(std::string_view v);
  static Error Invalid();
};

// The provider regions an app can be created in, in the order they are offered.
extern const std::vector<std::string> kProviderRegionValues;
// The regions offered for the GLOBAL deployment model.
extern const std::vector<std::string> kGlobalProviderRegionValues;
inline const std::vector<std::string> kLocalCloudProviderValues = {"aws", "azure", "gcp"};
inline const std::vector<std::string> kGlobalCloudProviderValues = {"aws"};

class ProviderRegion : public ChoiceValue<ProviderRegion> {
 public:
  using ChoiceValue::ChoiceValue;
  // Lower-cases the input; it must be one of kProviderRegionValues.
  static std::string Fold(std::string_view text);
  static bool Valid(std::string_view v);
  static Error Invalid();
};

// The options shown in prompts; "no environment" is not itself accepted by Set and callers turn
// it into the empty value.
inline const std::vector<std::string> EnvironmentValues = {"no environment", "development", "testing", "qa",
                                                           "production"};

class Environment : public ChoiceValue<Environment> {
 public:
  using ChoiceValue::ChoiceValue;
  // Lower-cases the input; accepts "", development, testing, qa and production.
  static std::string Fold(std::string_view text);
  static bool Valid(std::string_view v);
  static Error Invalid();
};

inline const std::vector<std::string> kConfigVersionValues = {"20210101", "20230101"};
inline constexpr int kDefaultAppConfigVersion = 20230101;

class AppConfigVersion {
 public:
  AppConfigVersion() = default;
  explicit AppConfigVersion(int v) : value_(v) {}
  int Value() const { return value_; }
  std::string String() const { return std::to_string(value_); }
  static std::string_view Type() { return "integer"; }
  // Accepts 0 (not set), 20210101 and 20230101.
  Result<void> Set(std::string_view text);
  bool operator==(const AppConfigVersion&) const = default;

 private:
  int value_ = 0;
};

}  // namespace tessary::dosk
