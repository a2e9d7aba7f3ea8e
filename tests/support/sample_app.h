#pragma once
// A small app in the current layout on disk, never pushed, for the tests that push, pull and
// compare a local tree.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tessary::testing {

struct SampleApp {
  // Each listed in functions/config.json, with a source returning its name.
  std::vector<std::string> functions = {"hello"};
  // Name and value of each file in values/.
  std::vector<std::pair<std::string, std::string>> values = {{"greeting", "hello"}};
  // Path below hosting/files and content of each hosting file.
  std::vector<std::pair<std::string, std::string>> hosting = {{"index.html", "<h1>shop</h1>\n"},
                                                              {"css/site.css", "body { margin: 0 }\n"}};
};

// Writes `app` named `name` below `root`; a failure names the file that could not be written.
::testing::AssertionResult WriteSampleApp(const std::string& root, const std::string& name,
                                          const SampleApp& app = {});

}  // namespace tessary::testing
