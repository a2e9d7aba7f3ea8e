/*
 * Helpers shared by the transfer commands: a check on the dependency flags, a check on app names
 * used as folder names, home-directory expansion, reading a local app tree where a missing root
 * file counts as empty, and turning counts and byte sizes into spinner messages. None of the
 * functions keeps state. The progress factories return closures that each hold a reference to the
 * caller's spinner and their own copy of the label. ByteProgress relies on HumanBytes for its
 * sizes.
 */
#include "commands/transfer.h"

#include <cstdlib>
#include <memory>

#include "appconfig/filesystem.h"
#include "base/feedback.h"
#include "base/format.h"

namespace tessary::commands {

Result<void> CheckDependencyFlags(bool includeNodeModules, bool includePackageJSON) {
  if (includeNodeModules && includePackageJSON) {
    return Fail(Errorf(R"(cannot use both "%s" and "%s" at the same time)", "include-node-modules",
                       "include-package-json"));
  }
  return {};
}

std::string ExpandHome(const std::string& path) {
  // Only "~" or "~/..." expand. "~name/x", "a/~" and any path seen while HOME is unset or empty
  // come back unchanged.
  if (path.empty() || path[0] != '~' || (path.size() > 1 && path[1] != '/')) return path;
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return path;
  // For "~/src" with HOME set to "/home/u", this gives "/home/u" + "/src".
  return std::string(home) + path.substr(1);
}

Result<void> CheckAppFolderName(const std::string& name) {
  // "." and ".." would name the directory itself or its parent rather than a folder inside it. A
  // string with an embedded NUL is refused as well.
  bool plain = !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
               name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
  if (plain) return {};
  return Fail(feedback::NewErr(Errorf("the app name %q cannot be used as a local folder name; pass --local "
                                      "to choose where to write the app",
                                      name),
                               {feedback::ErrNoUsage()}));
}

Result<appconfig::AppAndMeta> ReadLocalAppOrEmpty(const Context& ctx, const std::string& path) {
  appconfig::OSFileSystem fs(ctx);
  auto read = appconfig::ReadAppFromFS(fs, path);
  if (!read) {
    // Only the missing-root-file error turns into an empty result. Every other read error is
    // passed on unchanged.
    if (read.error().Is<appconfig::ErrNoRootConfigFileFound>()) return appconfig::AppAndMeta{};
    return Fail(read.error());
  }
  return read;
}

bool HasThirdPartyServices(const appconfig::App& app) {
  return (app.ExternalServices && !app.ExternalServices->empty()) ||
         (app.HTTPServices && !app.HTTPServices->empty());
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) {
    if (!out.empty()) out += '\n';
    out += l;
  }
  return out;
}

std::string HumanBytes(std::int64_t n) {
  if (n < 1024) return Sprintf("%d B", n);
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  double v = static_cast<double>(n);
  std::size_t unit = 0;
  v /= 1024;
  // Each pass moves one unit up and stops at TiB. 1536 gives "1.5 KiB", and 2^50 bytes gives
  // "1024.0 TiB" because the loop cannot go past the last unit.
  while (v >= 1024 && unit + 1 < std::size(kUnits)) {
    v /= 1024;
    ++unit;
  }
  return Sprintf("%.1f %s", v, kUnits[unit]);
}

std::function<void(std::size_t, std::size_t)> CountProgress(terminal::Spinner& spinner, std::string label) {
  // The label is moved into the closure, so the caller's string need not live on. The spinner, by
  // contrast, is held only by reference.
  return [&spinner, label = std::move(label)](std::size_t done, std::size_t total) {
    spinner.SetMessage(Sprintf("%s: %d/%d", label, done, total));
  };
}

std::function<void(std::int64_t, std::int64_t)> ByteProgress(terminal::Spinner& spinner, std::string label) {
  return [&spinner, label = std::move(label)](std::int64_t done, std::int64_t total) {
    // A total of zero or less is treated as unknown, so only the bytes done are shown.
    if (total > 0) {
      spinner.SetMessage(Sprintf("%s: %s of %s", label, HumanBytes(done), HumanBytes(total)));
    } else {
      spinner.SetMessage(Sprintf("%s: %s", label, HumanBytes(done)));
    }
  };
}

}  // namespace tessary::commands
