// Decodes the input as the cloud platform's answer to one operation, through a transport beneath
// the Digest authentication that answers every request with it. The first byte picks the status,
// the second the operation.
#include <cstddef>
#include <cstdint>
#include <string>

#include "canned_transport.h"
#include "vellor/client.h"

using namespace tessary;

namespace {

constexpr const char* kChallenge = R"(Digest realm="r", nonce="n", qop="auth")";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static constexpr int kStatuses[] = {200, 200, 200, 401, 403, 500};
  const int status = kStatuses[data[0] % std::size(kStatuses)];
  std::string body(reinterpret_cast<const char*>(data) + 2, size - 2);
  auto client = vellor::NewClient(
      {.base_url = "http://127.0.0.1:1",
       .public_key = "pub",
       .private_key = "priv",
       .transport = std::make_shared<fuzz::CannedTransport>(status, std::move(body), kChallenge)});
  switch (data[1] % 6) {
    case 0:
      (void)client->Clusters("p");
      break;
    case 1:
      (void)client->Datalakes("p");
      break;
    case 2:
      (void)client->FlexClusters("p");
      break;
    case 3:
      (void)client->ServerlessInstances("p");
      break;
    case 4:
      (void)client->Status();
      break;
    default:
      (void)vellor::AllGroups(*client);
      break;
  }
  return 0;
}
