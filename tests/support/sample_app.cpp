/*
 * Writes a SampleApp into the on-disk layout below root. The files are a meta file, a root config
 * carrying the name, one source per function plus a config.json listing them, one JSON file per
 * value, and the hosting files. Writing stops at the first file that fails.
 */
#include "support/sample_app.h"

#include "support/process.h"

namespace tessary::testing {

::testing::AssertionResult WriteSampleApp(const std::string& root, const std::string& name,
                                          const SampleApp& app) {
  std::vector<std::pair<std::string, std::string>> files = {
      {"/.kiv/meta.json", "{\n    \"config_version\": 20230101\n}\n"},
      {"/root_config.json", "{\n    \"name\": \"" + name +
                                "\",\n    \"provider_region\": \"aws-us-east-1\",\n"
                                "    \"deployment_model\": \"LOCAL\"\n}\n"}};
  std::string listed;
  for (const std::string& fn : app.functions) {
    // A comma goes before every entry but the first, so functions {"a","b"} give two objects with
    // one comma between them and none trailing.
    listed += std::string(listed.empty() ? "" : ",") + "\n    {\n        \"name\": \"" + fn + "\"\n    }";
    files.emplace_back("/functions/" + fn + ".js", "exports = function() { return '" + fn + "'; };\n");
  }
  // An empty function list is written as "[]".
  files.emplace_back("/functions/config.json", listed.empty() ? "[]\n" : "[" + listed + "\n]\n");
  for (const auto& [value, text] : app.values) {
    files.emplace_back("/values/" + value + ".json",
                       "{\n    \"name\": \"" + value + "\",\n    \"value\": \"" + text + "\"\n}\n");
  }
  for (const auto& [path, content] : app.hosting) files.emplace_back("/hosting/files/" + path, content);
  for (const auto& [path, content] : files) {
    if (!WriteFile(root + path, content))
      return ::testing::AssertionFailure() << "cannot write " << root + path;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace tessary::testing
