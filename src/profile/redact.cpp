#include <string>
#include <string_view>

#include "profile/profile.h"

namespace tessary::profile {

std::string Redact(std::string_view text) { return std::string(text.size(), '*'); }

std::string RedactKey(std::string_view key) {
  const auto last_dash = key.rfind('-');
  if (last_dash == std::string_view::npos) return Redact(key);
  // Every part before the last is masked byte for byte, so the dashes stay where they were.
  std::string out;
  out.reserve(key.size());
  for (size_t i = 0; i < last_dash; ++i) out += key[i] == '-' ? '-' : '*';
  out += key.substr(last_dash);
  return out;
}

}  // namespace tessary::profile
