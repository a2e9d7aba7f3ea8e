#include "commands/users/create.h"

#include "base/format.h"

namespace tessary::commands::users {

using namespace cli::flags;

Result<void> UserType::Set(std::string_view text) {
  if (text != "" && text != "api-key" && text != "email") {
    return Fail(Errorf("unsupported value, use one of [%s] instead", "api-key, email"));
  }
  value_ = std::string(text);
  return {};
}

std::vector<Flag> CommandCreate::Flags() {
  auto flags = ProjectInputFlags(inputs, "to create its users");
  flags.push_back(ValueFlag(&inputs.UserType, Meta{.Name = "type",
                                                   .Usage = {.Description = "Select the type of user to create",
                                                             .DefaultValue = "<none>",
                                                             .AllowedValues = {"\"api-key\"", "\"email\""}}}));
  flags.push_back(StringFlag{Meta{.Name = "name", .Usage = {.Description = "Specify the name of the new API Key"}},
                             &inputs.APIKeyName});
  flags.push_back(StringFlag{Meta{.Name = "email", .Usage = {.Description = "Specify the email of the new user"}},
                             &inputs.Email});
  flags.push_back(StringFlag{
      Meta{.Name = "password", .Usage = {.Description = "Specify the password of the new user"}}, &inputs.Password});
  return flags;
}

Result<void> CommandCreate::Handler(const Context&, profile::Profile&, terminal::UI&, cli::Clients&) {
  return Fail(ErrNotImplemented());
}

}  // namespace tessary::commands::users
