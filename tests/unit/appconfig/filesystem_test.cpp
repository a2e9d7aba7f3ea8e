// The operating system's file system as the tree readers see it.
#include <gtest/gtest.h>
#include <unistd.h>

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
