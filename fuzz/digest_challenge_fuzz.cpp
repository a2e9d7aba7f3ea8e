// Parses the input as a WWW-Authenticate value and answers the challenge when it is accepted.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vellor/client.h"
#include "vellor/digest.h"

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view header(reinterpret_cast<const char*>(data), size);
  auto challenge = vellor::ParseChallenge(header);
  if (!challenge) return 0;
  (void)vellor::AuthorizationFor(*challenge, "user", "pass", "GET", "/api/public/v1.0/groups?pageNum=2",
                                 []() -> Result<std::string> { return std::string("0123456789abcdef"); });
  return 0;
}
