#pragma once
// The app configuration as the transfer endpoints see it: the one a new app starts with, what
// makes one unacceptable, and the rendered lines of difference between two of them.
//
// Difference lines, one per item, in the order of the configuration's member names:
//   + function "hello"     an item of a named list only in the newer configuration
//   - value "greeting"     an item only in the older one
//   ~ trigger "nightly"    an item in both whose content differs
//   + hosting / - graphql / ~ sync
//                          any other member, compared whole
// Items of the named lists are matched by name (endpoints by "<method> <route>", schemas by
// "<data source>.<database>.<collection>"). A member that is null, false, 0, "", [] or {} counts
// as absent, at any depth, so that omitting an empty member is no change.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace emulator {

// The configuration of a newly created app, from its stored record.
nlohmann::json DefaultAppConfig(const nlohmann::json& app);

// Why the emulator refuses this configuration, or "" when it accepts it.
std::string ConfigProblem(const nlohmann::json& config);

// The lines that turn `from` into `to`. Items that cannot be matched (a function without a name)
// are left out, so that a refused configuration still shows its other differences. When either
// side is not a JSON object there is nothing to match and no line.
std::vector<std::string> ConfigDiff(const nlohmann::json& from, const nlohmann::json& to);

}  // namespace emulator
