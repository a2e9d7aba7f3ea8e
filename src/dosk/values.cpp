// The value types of an app's deployment model, provider region, environment and configuration
// version, as flag values and selection-prompt targets.
#include "dosk/values.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "base/format.h"
#include "base/strings.h"

namespace tessary::dosk {

// The offered regions, each a provider prefix followed by that provider's region name;
// ProviderRegion accepts only these, compared after lower-casing the typed text.
const std::vector<std::string> kProviderRegionValues = {
    "aws-us-east-1",      "aws-us-west-2",  "aws-eu-central-1", "aws-eu-west-1",   "aws-ap-southeast-1",
    "aws-ap-southeast-2", "aws-ap-south-1", "aws-eu-west-2",    "aws-us-east-2",   "aws-sa-east-1",
    "azure-eastus2",      "azure-westus",   "azure-westeurope", "azure-eastasia",  "azure-southeastasia",
    "gcp-us-central1",    "gcp-us-west1",   "gcp-europe-west1", "gcp-asia-south1", "gcp-us-east4",
};
// A subset of kProviderRegionValues, all on aws, which matches kGlobalCloudProviderValues.
const std::vector<std::string> kGlobalProviderRegionValues = {"aws-us-east-1", "aws-us-west-2",
                                                              "aws-eu-west-1", "aws-ap-southeast-2"};

namespace {

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Joins with ", " for the error messages: "GLOBAL" and "LOCAL" become "GLOBAL, LOCAL".
std::string join(const std::vector<std::string>& values) {
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ", ";
    out += values[i];
  }
  return out;
}

bool contains(const std::vector<std::string>& values, std::string_view v) {
  return std::find(values.begin(), values.end(), v) != values.end();
}

// The environments Set accepts besides the empty value; the prompt option "no environment" is not
// among them.
const std::vector<std::string> kEnvironments = {"development", "testing", "qa", "production"};

}  // namespace

std::string DeploymentModel::Fold(std::string_view text) { return upper(text); }
// The empty value passes, so a model can be left unset; "local" typed by a user folds to "LOCAL"
// and is accepted.
bool DeploymentModel::Valid(std::string_view v) { return v.empty() || contains(kDeploymentModelValues, v); }
Error DeploymentModel::Invalid() {
  return Errorf("unsupported deployment model, use one of [%s] instead", join(kDeploymentModelValues));
}

std::string ProviderRegion::Fold(std::string_view text) { return AsciiLower(text); }
// Unlike the other choices, an empty region fails Valid.
bool ProviderRegion::Valid(std::string_view v) { return contains(kProviderRegionValues, v); }
Error ProviderRegion::Invalid() {
  return Errorf("only [%s] are allowed provider region options", join(kProviderRegionValues));
}

std::string Environment::Fold(std::string_view text) { return AsciiLower(text); }
bool Environment::Valid(std::string_view v) { return v.empty() || contains(kEnvironments, v); }
Error Environment::Invalid() {
  return Errorf("unsupported environment, use one of [%s] instead", join(EnvironmentValues));
}

Result<void> AppConfigVersion::Set(std::string_view text) {
  int v = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, v);
  // Checking ptr against end rejects trailing characters, so "20230101x" fails as an invalid
  // integer, while "20220101" parses and then fails the version check; on either failure value_
  // keeps its previous value.
  if (text.empty() || ec != std::errc() || ptr != end) {
    return Fail(Errorf("invalid integer %q", text));
  }
  if (v != 0 && v != 20210101 && v != 20230101) {
    return Fail(Errorf("unsupported config version, use one of [%s] instead", join(kConfigVersionValues)));
  }
  value_ = v;
  return {};
}

}  // namespace tessary::dosk
