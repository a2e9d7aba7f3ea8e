#pragma once
// Zip and tar archives as the emulator meets them: it writes small zips (exports, client
// templates) and reads a few small members out of uploaded zips and tars (plain or gzipped).
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace emulator {

struct ArchiveEntry {
  std::string name;
  std::string data;
};

// Decides from an entry's name whether its content is wanted.
using EntryFilter = std::function<bool(const std::string& name)>;

// Members read out of an upload are small manifests; one larger than this is refused rather
// than held in memory.
constexpr std::size_t kMaxArchiveEntryBytes = 1u << 20;

// A zip archive holding `files` (name, content), or "" when it cannot be built.
std::string MakeZip(const std::vector<std::pair<std::string, std::string>>& files);

// The regular files of a zip (or tar, gzipped when `gzipped`) archive that `want` accepts, in
// archive order. False with a message when the archive is damaged or a wanted entry is larger
// than kMaxArchiveEntryBytes.
bool ReadZip(std::string_view bytes, const EntryFilter& want, std::vector<ArchiveEntry>* out, std::string* error);
bool ReadTar(std::string_view bytes, bool gzipped, const EntryFilter& want, std::vector<ArchiveEntry>* out,
             std::string* error);

}  // namespace emulator
