/*
 * Tests WriteFileAtomic and AtomicFile, which write into a temporary file placed beside the target
 * and leave the target untouched until the write completes. The temporary file is named by
 * TempFileNameBeside and recognised by IsTempFileName. names() lists a directory in sorted order,
 * so each test can assert that no temporary file is left behind. Permissions::kExactly forces the
 * requested mode onto an existing file, while the default keeps the mode the file already had.
 */
#include "base/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "support/process.h"

namespace tessary {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Sorting makes the listing independent of the order the directory returns its entries.
std::vector<std::string> names(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Keeps the special bits as well as rwx. A failed stat gives 0, which matches no expected mode.
std::uint32_t permissions(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(AtomicFile, ExactlyResetsTheBitsOfAnExistingFile) {
  TempDir tmp;
  const std::string path = tmp.Join("secret.yaml");
  ASSERT_TRUE(WriteFile(path, "old"));
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  // Both durability modes must apply the exact mode to the replaced file.
  for (Durability d : {Durability::kRename, Durability::kSync}) {
    ASSERT_TRUE(
        WriteFileAtomic(path, "new", {.mode = 0600, .permissions = Permissions::kExactly, .durability = d}));
    EXPECT_EQ(permissions(path), 0600u);
    EXPECT_EQ(ReadFile(path), "new");
  }
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  // With default permissions, the file keeps its existing 0640 instead of taking mode 0600.
  ASSERT_TRUE(WriteFileAtomic(path, "kept", {.mode = 0600}));
  EXPECT_EQ(permissions(path), 0640u);
  EXPECT_EQ(names(tmp.Path()), std::vector<std::string>{"secret.yaml"});
}

TEST(AtomicFile, UncommittedOrFailedWritesLeaveTheTargetAndNoTemporaryFile) {
  TempDir tmp;
  const std::string path = tmp.Join("a.json");
  ASSERT_TRUE(WriteFile(path, "old"));
  {
    auto file = AtomicFile::Create(path, {});
    ASSERT_TRUE(file.has_value());
    ASSERT_TRUE(file->Write("half"));
    std::vector<std::string> during = names(tmp.Path());
    // While the write is open, the directory holds the target and one temporary file.
    ASSERT_EQ(during.size(), 2u);
    EXPECT_TRUE(IsTempFileName(during[0]) || IsTempFileName(during[1]));
  }
  EXPECT_EQ(ReadFile(path), "old");
  EXPECT_EQ(names(tmp.Path()), std::vector<std::string>{"a.json"});

  // A directory as the target fails with an open error naming the path.
  auto dir = WriteFileAtomic(tmp.Path(), "x", {});
  ASSERT_FALSE(dir.has_value());
  EXPECT_EQ(dir.error().Message(), "open " + tmp.Path() + ": is a directory");
  auto missing = WriteFileAtomic(tmp.Join("no/such"), "x", {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message(), "open " + tmp.Join("no/such") + ": no such file or directory");
  // The error carries the system errno, so callers can test for ENOENT without parsing the text.
  ASSERT_NE(missing.error().As<Errno>(), nullptr);
  EXPECT_EQ(missing.error().As<Errno>()->value, ENOENT);
  EXPECT_EQ(names(tmp.Path()), std::vector<std::string>{"a.json"});
}

// The temporary name keeps the target's directory and uses a dot, the base name, then .tmp-. A
// trailing slash is ignored, so "rel/dir/" gets its temporary file in "rel/".
TEST(AtomicFile, TemporaryNamesBesideRelativeAndRootedTargets) {
  struct Case {
    std::string target, dirPrefix, stem;
  } cases[] = {
      {"/app/files/index.html", "/app/files/", ".index.html.tmp-"},
      {"/top", "/", ".top.tmp-"},
      {"plain", "", ".plain.tmp-"},
      {"rel/dir/", "rel/", ".dir.tmp-"},
  };
  for (const auto& c : cases) {
    const std::string made = TempFileNameBeside(c.target);
    ASSERT_TRUE(made.starts_with(c.dirPrefix + c.stem)) << c.target << " -> " << made;
    EXPECT_TRUE(IsTempFileName(made.substr(c.dirPrefix.size()))) << made;
  }
}

}  // namespace
}  // namespace tessary
