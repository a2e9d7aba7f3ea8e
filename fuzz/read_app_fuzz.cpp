// Reads an app's configuration tree built in memory from the input, and writes back whatever
// was read. The input is a list of files: a line "=== <path>" starts a file below /app, and the
// lines up to the next such line are its content. The first byte picks the root file when the
// input names none, so both layouts are reached.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "appconfig/io/tree.h"

using namespace tessary::appconfig;

namespace {

void addFile(MemoryFileSystem& fs, std::string_view rel, std::string_view content) {
  std::string path = JoinPath("/app", rel);
  if (!path.starts_with("/app/")) return;
  if (!fs.MkdirAll(DirName(path), kDirMode)) return;
  (void)fs.WriteFile(path, content, kFileMode);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  MemoryFileSystem fs;
  if (data[0] & 1) {
    addFile(fs, "root_config.json", R"({"name":"fuzz"})");
  } else {
    addFile(fs, "tavin_config.json", R"({"config_version":20210101,"name":"fuzz"})");
  }

  std::string_view current;
  bool inFile = false;
  std::size_t contentStart = 0;
  std::size_t pos = 0;
  auto flush = [&](std::size_t end) {
    if (inFile) addFile(fs, current, input.substr(contentStart, end - contentStart));
  };
  while (pos <= input.size()) {
    std::size_t eol = input.find('\n', pos);
    if (eol == std::string_view::npos) eol = input.size();
    std::string_view line = input.substr(pos, eol - pos);
    if (line.starts_with("=== ")) {
      flush(pos);
      current = line.substr(4);
      inFile = true;
      contentStart = eol + 1 > input.size() ? input.size() : eol + 1;
    }
    pos = eol + 1;
  }
  flush(input.size());

  auto read = ReadAppFromFS(fs, "/app");
  if (!read) return 0;
  // Whatever was read must be writable without crashing, into a fresh tree.
  MemoryFileSystem out;
  Meta meta = read->meta;
  meta.RootDir = "/out";
  (void)WriteAppToFS(out, meta, read->app);
  return 0;
}
