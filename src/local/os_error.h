#pragma once
// The one form of operating-system failures in this folder: "<op> <path>: <reason>", the reason
// in lower case as the rest of the program's messages are.
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/format.h"

namespace tessary::local::detail {

inline Error osError(std::string_view op, const std::string& path, int err) {
  std::string reason = std::strerror(err);
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return Error(Sprintf("%s %s: %s", op, path, reason));
}

}  // namespace tessary::local::detail
