// Decodes the input as the admin API's answer to one operation, through a transport that answers
// every request with it. The first byte picks the status, the second the operation.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "canned_transport.h"
#include "dosk/client.h"

using namespace tessary;

namespace {

// A directory of this process, removed when it exits. Held by a pointer that is never freed, so
// that it outlives the static destructors that run before the exit handler.
const std::string& scratch() {
  static const std::string* dir = [] {
    std::string d = (std::filesystem::temp_directory_path() / "tessary-fuzz-dosk-XXXXXX").string();
    if (::mkdtemp(d.data()) == nullptr) std::abort();
    std::atexit([] { std::filesystem::remove_all(scratch()); });
    return new std::string(d);
  }();
  return *dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static constexpr int kStatuses[] = {200, 201, 204, 400, 401, 404, 500};
  const int status = kStatuses[data[0] % std::size(kStatuses)];
  const std::uint8_t op = data[1];
  std::string body(reinterpret_cast<const char*>(data) + 2, size - 2);

  profile::Profile prof("default", profile::Environment{scratch(), "", scratch(), nullptr});
  prof.SetSession({"access", "refresh"});
  dosk::Client client("http://127.0.0.1:1", &prof,
                      std::make_shared<fuzz::CannedTransport>(status, std::move(body)));
  const Context ctx = Context::Background();
  switch (op % 9) {
    case 0:
      (void)client.AuthProfile(ctx);
      break;
    case 1:
      (void)client.GetInfo(ctx, "2.1.4");
      break;
    case 2:
      (void)client.Authenticate(ctx, dosk::kAuthProviderCloud, {.PublicAPIKey = "p", .PrivateAPIKey = "k"});
      break;
    case 3:
      (void)client.FindApp(ctx, "g", "a");
      break;
    case 4:
      (void)client.FindApps(ctx, {.GroupID = "g"});
      break;
    case 5:
      (void)client.AppDescription(ctx, "g", "a");
      break;
    case 7:
      if (auto logs = client.Logs(ctx, "g", "a", {})) {
        // What a log line shows: its times in their own zones and the time between them.
        for (const dosk::Log& l : *logs) {
          (void)dosk::FormatLogQueryTime(l.Started);
          (void)dosk::Between(l.Started, l.Completed);
        }
      }
      break;
    case 8:
      (void)client.FindPendingUsers(ctx, "g", "a");
      break;
    default:
      (void)client.TrackEvent(ctx, "g", "a", "p", "APP.FUZZ", {});
      break;
  }
  return 0;
}
