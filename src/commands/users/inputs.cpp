#include "commands/users/inputs.h"

#include "base/format.h"

namespace tessary::commands::users {

using namespace cli::flags;

Result<void> UserState::Set(std::string_view text) {
  if (text != "" && text != "enabled" && text != "disabled") {
    return Fail(Errorf("unsupported value, use one of [%s] instead", "enabled, disabled"));
  }
  value_ = std::string(text);
  return {};
}

Flag UserFlag(std::vector<std::string>* value, std::string description) {
  return StringSliceFlag{Meta{.Name = "user", .Shorthand = "u", .Usage = {.Description = std::move(description)}},
                         value};
}

Flag PendingFlag(bool* value) {
  return BoolFlag{Meta{.Name = "pending", .Usage = {.Description = "View the Tessary app's pending users"}}, value};
}

Flag StateFlag(UserState* value) {
  return ValueFlag(value, Meta{.Name = "state",
                               .Usage = {.Description = "Filter the Tessary app's users by state",
                                         .DefaultValue = "<none>",
                                         .AllowedValues = {"\"enabled\"", "\"disabled\""}}});
}

Flag ProviderFlag(std::vector<std::string>* value) {
  return NewStringSetFlag(
      value, StringSetOptions{.Meta = {.Name = "provider",
                                       .Usage = {.Description = "Filter the Tessary app's users by provider type"}},
                              .ValidValues = ValidAuthProviderTypes});
}

}  // namespace tessary::commands::users
