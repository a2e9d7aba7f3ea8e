/*
 * Loads each profile YAML file in a directory into an Environment record and prints them as a
 * table. LoadEnvironments collects the regular ".yaml" files, sorts them by file name, reads each
 * one whole and passes the text to decode, which takes the entry whose top-level key equals the
 * file's stem. One unreadable or undecodable file fails the whole load. The handler then prints
 * one row per profile, showing the private key redacted.
 */
#include "commands/profiles/list.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/format.h"
#include "base/strings.h"
#include "profile/profile.h"
#include "terminal/ui.h"

namespace tessary::commands::profiles {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kExtension = ".yaml";

// The entry of profile `name` in one file's text; nullopt when the text is not a YAML mapping of
// profile names to mappings of string keys.
std::optional<Environment> decode(const std::string& text, const std::string& name) {
  Environment env;
  try {
    YAML::Node root = YAML::Load(text);
    // An empty or null document is not an error: the profile simply has empty keys.
    if (!root.IsDefined() || root.IsNull()) return env;
    if (!root.IsMap()) return std::nullopt;
    for (const auto& entry : root) {
      // Entries for other names are skipped; if the name appears more than once, a later entry's
      // keys overwrite earlier ones.
      if (entry.first.as<std::string>() != name) continue;
      const YAML::Node& keys = entry.second;
      if (keys.IsNull()) continue;
      if (!keys.IsMap()) return std::nullopt;
      // Keys are matched without regard to case, as the profile store writes and reads them.
      for (const auto& kv : keys) {
        const std::string key = AsciiLower(kv.first.as<std::string>());
        if (key == profile::keys::PublicAPIKey) env.PublicAPIKey = kv.second.as<std::string>();
        if (key == profile::keys::PrivateAPIKey) env.PrivateAPIKey = kv.second.as<std::string>();
      }
    }
  } catch (const YAML::Exception&) {
    // Any parse or conversion failure, such as a key that is not a scalar, becomes nullopt.
    return std::nullopt;
  }
  return env;
}

}  // namespace

Result<std::vector<Environment>> LoadEnvironments(std::string_view dir) {
  std::error_code ec;
  std::vector<fs::path> files;
  // An error from opening or advancing the iterator stops the loop and fails the whole call below,
  // including when the directory is missing.
  for (fs::directory_iterator it(fs::path(dir), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    // A type check that errors counts as not a regular file, so that entry is skipped.
    if (!it->is_regular_file(type_ec)) continue;
    if (it->path().extension() != kExtension) continue;
    files.push_back(it->path());
  }
  if (ec) return Fail(Errorf("failed to read profile directory %s: %s", std::string(dir), ec.message()));
  // Sorting by file name makes the output order independent of directory iteration order.
  std::ranges::sort(files, [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });

  std::vector<Environment> envs;
  for (const auto& path : files) {
    // "work.yaml" gives the profile name "work", which is also the top-level key looked up in the
    // file.
    const std::string name = path.stem().string();
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::optional<Environment> env;
    // A file that cannot be opened, or a stream that went bad, leaves env empty, and that is
    // reported as a read failure.
    if (in.is_open() && !in.bad()) env = decode(text.str(), name);
    if (!env) return Fail(Errorf("failed to read profile: %s", name));
    env->Name = name;
    env->Filepath = path.string();
    envs.push_back(std::move(*env));
  }
  return envs;
}

Result<void> CommandList::Handler(const Context&, profile::Profile& profile, terminal::UI& ui,
                                  cli::Clients&) {
  auto envs = LoadEnvironments(profile.Dir());
  if (!envs) return Fail(envs.error());

  std::vector<terminal::TableRow> rows;
  rows.reserve(envs->size());
  for (const auto& env : *envs) {
    std::string key = "(logged out)";
    // Both keys must be present; with only one, the profile shows as logged out.
    if (!env.PublicAPIKey.empty() && !env.PrivateAPIKey.empty()) {
      key = Sprintf("%s (%s)", env.PublicAPIKey, profile::RedactKey(env.PrivateAPIKey));
    }
    rows.push_back({{"Profile", env.Name}, {"API Key", key}});
  }
  ui.Print(terminal::NewTableLog(Sprintf("Found %d profile(s)", envs->size()), {"Profile", "API Key"}, rows));
  return {};
}

}  // namespace tessary::commands::profiles
