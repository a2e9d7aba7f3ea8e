// The URL, query and multipart helpers over arbitrary text. The input is split at its first line
// feed into a URL-like text and a value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/client.h"
#include "http/multipart.h"

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto nl = input.find('\n');
  std::string_view url = input.substr(0, nl);
  std::string_view value = nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);

  // An escaped segment never names another endpoint.
  std::string segment = http::PathEscape(value);
  if (segment.find_first_of("/?#") != std::string::npos || segment == "." || segment == "..") std::abort();
  if (http::QueryEscape(value).find_first_of("&=#?") != std::string::npos) std::abort();

  (void)http::WithQuery(url, {{std::string(value), std::string(url)}});
  (void)http::EncodeQuery({{std::string(value), std::string(url)}, {std::string(value), ""}});
  std::string redacted = http::RedactURL(url);
  (void)http::Origin(url);
  (void)http::ResolveReference(url, value);
  (void)http::ParseMediaType(value);

  std::string body;
  http::MultipartWriter writer([&](std::string_view chunk) -> Result<void> {
    body.append(chunk);
    return {};
  });
  if (writer.CreateFormFile(url, value)) {
    (void)writer.Write(value);
    (void)writer.Close();
  }
  return 0;
}
