// The operating system's file system as the tree readers see it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "appconfig/filesystem.h"
#include "support/process.h"

namespace tessary::appconfig {
namespace {

TEST(OSFileSystem, ListingReadingAndWalking) {
  tessary::testing::TempDir tmp;
  OSFileSystem fs;
  const std::string root = tmp.Join("t");
  ASSERT_TRUE(fs.MkdirAll(root + "/b/inner", kDirMode));
  ASSERT_TRUE(fs.MkdirAll(root + "/b/inner", kDirMode));  // existing is fine
  ASSERT_TRUE(fs.WriteFile(root + "/a.js", "a", kFileMode));
  ASSERT_TRUE(fs.WriteFile(root + "/B.js", "B", kFileMode));
  ASSERT_TRUE(fs.WriteFile(root + "/b/inner/c.js", "c", kFileMode));
  ASSERT_EQ(::symlink((root + "/b").c_str(), (root + "/link").c_str()), 0);

  auto entries = fs.ReadDir(root);
  ASSERT_TRUE(entries);
  std::vector<std::string> names;
  for (const DirEntry& e : *entries) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"B.js", "a.js", "b", "link"}));  // byte order

  std::vector<std::string> walked;
  ASSERT_TRUE(fs.Walk(root, [&](const std::string&, const std::string& rel, const DirEntry&) -> Result<WalkAction> {
    walked.push_back(rel);
    return WalkAction::kContinue;
  }));
  // Directories before their contents; the link is listed but not followed.
  EXPECT_EQ(walked, (std::vector<std::string>{"", "B.js", "a.js", "b", "b/inner", "b/inner/c.js", "link"}));

  auto missing = fs.ReadFile(root + "/nope");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(IsNotFound(missing.error()));
  auto walkMissing = fs.Walk(root + "/nope", [](const std::string&, const std::string&, const DirEntry&) {
    return Result<WalkAction>(WalkAction::kContinue);
  });
  ASSERT_FALSE(walkMissing);
  EXPECT_TRUE(IsNotFound(walkMissing.error()));

  auto overFile = fs.MkdirAll(root + "/a.js/x", kDirMode);
  ASSERT_FALSE(overFile);
  EXPECT_FALSE(IsNotFound(overFile.error()));
  EXPECT_EQ(*fs.ReadFile(root + "/b/inner/c.js"), "c");
}

TEST(OSFileSystem, WriteFileReplacesWholeOrNotAtAll) {
  tessary::testing::TempDir tmp;
  OSFileSystem fs;
  const std::string path = tmp.Join("config.json");
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(tmp.Path())) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  };
  auto modeOf = [](const std::string& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
  };

  mode_t old = ::umask(027);
  auto created = fs.WriteFile(path, "{}", kFileMode);
  ::umask(old);
  ASSERT_TRUE(created);
  EXPECT_EQ(modeOf(path), 0640u);  // the mode less the file-creation mask, as open(2) gives

  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  ASSERT_TRUE(fs.WriteFile(path, "{\"a\": 1}", kFileMode));
  EXPECT_EQ(*fs.ReadFile(path), "{\"a\": 1}");
  EXPECT_EQ(modeOf(path), 0600u);  // an existing file keeps its mode

  ASSERT_TRUE(fs.MkdirAll(tmp.Join("sub"), kDirMode));
  auto overDir = fs.WriteFile(tmp.Join("sub"), "x", kFileMode);
  ASSERT_FALSE(overDir);
  auto noParent = fs.WriteFile(tmp.Join("missing/x.json"), "x", kFileMode);
  ASSERT_FALSE(noParent);
  EXPECT_TRUE(IsNotFound(noParent.error()));
  // No temporary file is left behind by any of these.
  EXPECT_EQ(names(), (std::vector<std::string>{"config.json", "sub"}));
  EXPECT_TRUE(std::filesystem::is_empty(tmp.Join("sub")));
}

TEST(Paths, CleanAndJoin) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case kCases[] = {
      {"/a//b/./c/", "/a/b/c"}, {"/a/../../b", "/b"}, {"a/../..", ".."}, {"", "."}, {"/", "/"},
  };
  for (const Case& c : kCases) EXPECT_EQ(CleanPath(c.in), c.out) << c.in;
  EXPECT_EQ(JoinPath("/app", "functions", "a/b.js"), "/app/functions/a/b.js");
  EXPECT_EQ(DirName("/a"), "/");
  EXPECT_EQ(BaseName("/a/b.json"), "b.json");
}

}  // namespace
}  // namespace tessary::appconfig
