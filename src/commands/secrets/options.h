#pragma once
// What the secrets commands share: how a secret is offered in a choice.
#include <string>

#include "dosk/secrets.h"

namespace tessary::commands::secrets {

// "<ID> - <name>": the ID keeps two secrets apart, the name tells the user which is which.
inline std::string SecretOption(const dosk::Secret& s) { return s.ID + " - " + s.Name; }

}  // namespace tessary::commands::secrets
