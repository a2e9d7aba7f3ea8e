#pragma once
// The value types of an app's deployment model, provider region, environment and configuration
// version, as flag values and selection-prompt targets.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tessary::dosk {

// A selection prompt's answer: the chosen option's text, or nullopt for an answer of another kind.
using PromptAnswer = std::optional<std::string>;

inline const std::vector<std::string> DeploymentModelValues = {"GLOBAL", "LOCAL"};

class DeploymentModel {
 public:
  DeploymentModel() = default;
  explicit DeploymentModel(std::string v) : value_(std::move(v)) {}
  const std::string& String() const { return value_; }
  static std::string_view Type() { return "string"; }
  // Upper-cases the input; accepts "", GLOBAL and LOCAL.
  Result<void> Set(std::string_view text);
  Result<void> WriteAnswer(std::string_view field, const PromptAnswer& answer);
  bool operator==(const DeploymentModel&) const = default;

 private:
  std::string value_;
};

// The provider regions an app can be created in, in the order they are offered.
extern const std::vector<std::string> ProviderRegionValues;
// The regions offered for the GLOBAL deployment model.
extern const std::vector<std::string> GlobalProviderRegionValues;
inline const std::vector<std::string> LocalCloudProviderValues = {"aws", "azure", "gcp"};
inline const std::vector<std::string> GlobalCloudProviderValues = {"aws"};

class ProviderRegion {
 public:
  ProviderRegion() = default;
  explicit ProviderRegion(std::string v) : value_(std::move(v)) {}
  const std::string& String() const { return value_; }
  static std::string_view Type() { return "string"; }
  // Lower-cases the input; it must be one of ProviderRegionValues.
  Result<void> Set(std::string_view text);
  Result<void> WriteAnswer(std::string_view field, const PromptAnswer& answer);
  bool operator==(const ProviderRegion&) const = default;

 private:
  std::string value_;
};

// The options shown in prompts; "no environment" is not itself accepted by Set and callers turn
// it into the empty value.
inline const std::vector<std::string> EnvironmentValues = {"no environment", "development", "testing", "qa",
                                                           "production"};

class Environment {
 public:
  Environment() = default;
  explicit Environment(std::string v) : value_(std::move(v)) {}
  const std::string& String() const { return value_; }
  static std::string_view Type() { return "string"; }
  // Lower-cases the input; accepts "", development, testing, qa and production.
  Result<void> Set(std::string_view text);
  Result<void> WriteAnswer(std::string_view field, const PromptAnswer& answer);
  bool operator==(const Environment&) const = default;

 private:
  std::string value_;
};

inline const std::vector<std::string> ConfigVersionValues = {"20210101", "20230101"};
inline constexpr int DefaultAppConfigVersion = 20230101;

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
