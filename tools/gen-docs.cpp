// tessary-docs DIR STAMP: writes the manual page of every visible command of tessary into DIR
// (one "<name>.1" each, pages left from an earlier run removed), then touches STAMP. The build
// runs it so that the pages are made from the same command table as the binary's --help. It
// fails, writing nothing, while a visible command has no examples or examples name no command.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "cli/factory.h"
#include "cli/manpage.h"
#include "commands/table.h"
#include "examples.h"
#include "profile/profile.h"

namespace {

namespace fs = std::filesystem;

bool writeFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::fprintf(stderr, "tessary-docs: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tessary-docs DIR STAMP\n");
    return 2;
  }
  const fs::path dir = argv[1];

  // The same root as the binary builds. The profile is never loaded or saved: building the tree
  // only binds the global flags to it.
  tessary::cli::CommandFactory factory(std::make_unique<tessary::profile::Profile>(
      std::string(tessary::profile::kDefaultName), tessary::profile::Environment{}));
  auto root = factory.BuildRoot(tessary::commands::Table());
  const auto& examples = tessary::tools::Examples();
  bool complete = true;
  for (const auto& path : tessary::cli::MissingExamples(*root, examples)) {
    std::fprintf(stderr, "tessary-docs: no examples for \"%s\" (tools/examples.cpp)\n", path.c_str());
    complete = false;
  }
  for (const auto& path : tessary::cli::UnusedExamples(*root, examples)) {
    std::fprintf(stderr, "tessary-docs: examples for \"%s\", which is no visible command\n", path.c_str());
    complete = false;
  }
  if (!complete) return 1;

  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    std::fprintf(stderr, "tessary-docs: cannot create %s: %s\n", dir.c_str(), ec.message().c_str());
    return 1;
  }
  // The whole directory is installed, so a page of a command that no longer exists must go.
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (entry.path().extension() == ".1") fs::remove(entry.path(), ec);
  }

  for (const auto& page : tessary::cli::ManPages(*root, examples)) {
    if (!writeFile(dir / (page.name + ".1"), page.text)) return 1;
  }
  return writeFile(argv[2], "") ? 0 : 1;
}
