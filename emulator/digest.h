#pragma once
// HTTP Digest authentication as the cloud platform API asks for it: a challenge per request and
// the check of the client's answer, with MD5 or SHA-256 and qop "auth" or none.
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace emulator {

// Lowercase hexadecimal digest of `data` with "MD5" or "SHA-256".
std::string HashHex(std::string_view algorithm, std::string_view data);
std::string RandomHex(std::size_t bytes);
std::string SHA256Hex(std::string_view data);

// The parameters of an "Authorization: Digest ..." header; nullopt when it is not one.
std::optional<std::map<std::string, std::string>> ParseDigestAuthorization(std::string_view header);

// The answer a client must give for these parameters and password (the request's method and
// the URI the client says it requested are in `params`/`method`).
std::string ExpectedDigestResponse(std::string_view algorithm,
                                   const std::map<std::string, std::string>& params,
                                   std::string_view password, std::string_view method);

}  // namespace emulator
