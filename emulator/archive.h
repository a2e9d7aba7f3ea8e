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
// An archive is refused when it has more entries than this, when the members read out of it add
// up to more than kMaxArchiveReadBytes, or when a gzipped one inflates past kMaxInflatedBytes: a
// small upload must not hold gigabytes of memory or keep the emulator busy for minutes.
constexpr std::size_t kMaxArchiveEntries = 100000;
constexpr std::size_t kMaxArchiveReadBytes = 32u << 20;
constexpr std::size_t kMaxInflatedBytes = 512u << 20;

// A zip archive holding `files` (name, content), or "" when it cannot be built.
std::string MakeZip(const std::vector<std::pair<std::string, std::string>>& files);

// The regular files of a zip (or tar, gzipped when `gzipped`) archive that `want` accepts, in
// archive order. False with a message when the archive is damaged or over one of the limits above.
bool ReadZip(std::string_view bytes, const EntryFilter& want, std::vector<ArchiveEntry>* out,
             std::string* error);
bool ReadTar(std::string_view bytes, bool gzipped, const EntryFilter& want, std::vector<ArchiveEntry>* out,
             std::string* error);

}  // namespace emulator
