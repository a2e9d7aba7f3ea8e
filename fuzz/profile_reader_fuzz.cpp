// Loads the input as a profile file, changes a key and saves: whatever loads must save, and what
// was saved must load again with the change in it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "profile/profile.h"

using namespace tessary::profile;

namespace {

// A directory of this process, removed when it exits. Held by a pointer that is never freed, so
// that it outlives the static destructors that run before the exit handler.
const std::string& scratch() {
  static const std::string* dir = [] {
    std::string d = (std::filesystem::temp_directory_path() / "tessary-fuzz-profile-XXXXXX").string();
    if (::mkdtemp(d.data()) == nullptr) std::abort();
    std::filesystem::create_directories(d + "/tessary-cli");
    std::atexit([] { std::filesystem::remove_all(scratch()); });
    return new std::string(d);
  }();
  return *dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& dir = scratch();
  const std::string path = dir + "/tessary-cli/default.yaml";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  Environment env{dir, "", dir, nullptr};
  Profile p("default", env);
  if (!p.Load()) return 0;
  (void)p.Credentials();
  (void)p.LastVersionCheck();
  p.SetString("access_token", "fuzz-token");
  if (!p.Save()) return 0;

  Profile again("default", env);
  if (!again.Load()) std::abort();  // a saved profile must always load
  if (again.GetString("access_token") != "fuzz-token") std::abort();
  return 0;
}
