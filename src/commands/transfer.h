#pragma once
// What pull, push and app diff share: the dependency-flag check, reading the local tree, and
// progress texts for the spinner during long transfers.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "appconfig/io/tree.h"
#include "appconfig/models.h"
#include "base/context.h"
#include "base/error.h"
#include "terminal/spinner.h"

namespace tessary::commands {

// `cannot use both "include-node-modules" and "include-package-json" at the same time`, or
// nothing when at most one of them is set.
Result<void> CheckDependencyFlags(bool includeNodeModules, bool includePackageJSON);

// `path` with a leading "~" (alone or followed by "/") replaced by the home directory.
std::string ExpandHome(const std::string& path);

// Nothing when `name`, an app's name as the service gives it, can be used as the name of a local
// folder: one plain path component, so that joining it to a directory stays inside that
// directory. Otherwise an error naming the app that tells the user to pass --local.
Result<void> CheckAppFolderName(const std::string& name);

// The app tree under `path` read from the operating system's file system; a directory without a
// root file gives an empty app and metadata instead of an error. Reading ends with the context's
// error once `ctx` ends.
Result<appconfig::AppAndMeta> ReadLocalAppOrEmpty(const Context& ctx, const std::string& path);

// True when the app has an external service or an HTTP endpoint service, which only the
// 20210101 layout can hold.
bool HasThirdPartyServices(const appconfig::App& app);

// The lines joined by line feeds.
std::string JoinLines(const std::vector<std::string>& lines);

// "12 B", "3.4 KiB", "56.7 MiB", ...
std::string HumanBytes(std::int64_t n);

// Progress callbacks that rewrite the spinner's message: "<label>: <done>/<total>" for counted
// jobs, "<label>: <bytes>" (or "<bytes> of <total>") for a single file. The spinner must outlive
// the callbacks; it draws nothing off a terminal, so these cost nothing there.
std::function<void(std::size_t, std::size_t)> CountProgress(terminal::Spinner& spinner, std::string label);
std::function<void(std::int64_t, std::int64_t)> ByteProgress(terminal::Spinner& spinner, std::string label);

}  // namespace tessary::commands
