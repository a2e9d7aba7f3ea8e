#pragma once
// Zip archives made in memory, for tests that hand the tool or the emulator an archive.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessary::testing {

// The bytes of a zip archive holding `files` (name, content) in that order, deflated. The
// contents are only read while the archive is made, so many entries may share one large text.
std::string ZipOf(const std::vector<std::pair<std::string, std::string_view>>& files);

}  // namespace tessary::testing
