// The operating system's file system as the tree readers see it.
#include "appconfig/filesystem.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/process.h"

namespace tessary::appconfig {
namespace {

// Builds a tree with names differing only in case and a symlink to a directory, then checks
// listing order, walk order, and the errors for missing paths and for a directory under a file.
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
  // Uppercase ASCII letters have smaller byte values than lowercase ones, so "B.js" sorts before
  // "a.js".
  EXPECT_EQ(names, (std::vector<std::string>{"B.js", "a.js", "b", "link"}));  // byte order

  std::vector<std::string> walked;
  ASSERT_TRUE(
      fs.Walk(root, [&](const std::string&, const std::string& rel, const DirEntry&) -> Result<WalkAction> {
        walked.push_back(rel);
        return WalkAction::kContinue;
      }));
  // Directories before their contents; the link is listed but not followed.
  EXPECT_EQ(walked, (std::vector<std::string>{"", "B.js", "a.js", "b", "b/inner", "b/inner/c.js", "link"}));

  auto missing = fs.ReadFile(root + "/nope");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(IsNotFound(missing.error()));
  // Walking a root that does not exist fails as not found instead of calling the callback zero
  // times.
  auto walkMissing = fs.Walk(root + "/nope", [](const std::string&, const std::string&, const DirEntry&) {
    return Result<WalkAction>(WalkAction::kContinue);
  });
  ASSERT_FALSE(walkMissing);
  EXPECT_TRUE(IsNotFound(walkMissing.error()));

  // A directory below a regular file fails with an error other than not found, so callers can tell
  // it from a missing parent.
  auto overFile = fs.MkdirAll(root + "/a.js/x", kDirMode);
  ASSERT_FALSE(overFile);
  EXPECT_FALSE(IsNotFound(overFile.error()));
  EXPECT_EQ(*fs.ReadFile(root + "/b/inner/c.js"), "c");
}

// Checks that WriteFile applies the umask to new files, keeps an existing file's mode when it
// replaces the file, and leaves no temporary file behind, whether it succeeds or fails.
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

  // The umask applies to the whole process, so it is set only around this one call and restored at
  // once.
  mode_t old = ::umask(027);
  auto created = fs.WriteFile(path, "{}", kFileMode);
  ::umask(old);
  ASSERT_TRUE(created);
  EXPECT_EQ(modeOf(path), 0640u);  // the mode less the file-creation mask, as open(2) gives

  // The mode is changed to 0600 first, so the check after the rewrite shows that the old mode
  // survives rather than the default coming back.
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  ASSERT_TRUE(fs.WriteFile(path, "{\"a\": 1}", kFileMode));
  EXPECT_EQ(*fs.ReadFile(path), "{\"a\": 1}");
  EXPECT_EQ(modeOf(path), 0600u);  // an existing file keeps its mode

  ASSERT_TRUE(fs.MkdirAll(tmp.Join("sub"), kDirMode));
  // Writing over a directory must fail; the later listing shows that the failed write left nothing
  // in the directory or beside it.
  auto overDir = fs.WriteFile(tmp.Join("sub"), "x", kFileMode);
  ASSERT_FALSE(overDir);
  auto noParent = fs.WriteFile(tmp.Join("missing/x.json"), "x", kFileMode);
  ASSERT_FALSE(noParent);
  // A missing parent directory is reported as not found.
  EXPECT_TRUE(IsNotFound(noParent.error()));
  // No temporary file is left behind by any of these.
  EXPECT_EQ(names(), (std::vector<std::string>{"config.json", "sub"}));
  EXPECT_TRUE(std::filesystem::is_empty(tmp.Join("sub")));
}

// Each non-regular target is refused with a message naming its kind, and none of them counts as
// not found.
TEST(OSFileSystem, ReadFileTakesOnlyRegularFiles) {
  tessary::testing::TempDir tmp;
  OSFileSystem fs;
  const std::string fifo = tmp.Join("pipe.js"), zero = tmp.Join("zero.js");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // A link to a device must be refused like the device itself, so the kind is checked after the
  // link is followed.
  ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
  struct Case {
    const char* name;
    std::string path;
    std::string want;
  };
  const Case cases[] = {
      // Opening a FIFO would wait for a writer for ever.
      {"a FIFO", fifo, fifo + " is a named pipe, not a regular file"},
      // A device would stream without end.
      {"a device", "/dev/zero", "/dev/zero is a character device, not a regular file"},
      {"a link to a device", zero, zero + " is a character device, not a regular file"},
      {"a directory", tmp.Path(), "read " + tmp.Path() + ": is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = fs.ReadFile(c.path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), c.want);
    EXPECT_FALSE(IsNotFound(r.error()));
  }
}

TEST(OSFileSystem, ReadFileStopsWhenTheContextEnds) {
  tessary::testing::TempDir tmp;
  const std::string path = tmp.Join("big.js");
  // A 3 MiB file. The first read, with a live context, returns all of it; the same read after
  // Cancel must fail with Canceled.
  ASSERT_TRUE(tessary::testing::WriteFile(path, std::string(3 << 20, 'x')));
  Context ctx = Context::Background().WithCancel();
  OSFileSystem fs(ctx);
  ASSERT_EQ(fs.ReadFile(path)->size(), std::size_t{3} << 20);
  ctx.Cancel();
  auto r = fs.ReadFile(path);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is<Canceled>());
}

// An app tree in a temporary directory, with a secret beside it that no reader may reach.
struct LinkedTree {
  // tmp is declared first, so it is constructed before app and secret are derived from it.
  tessary::testing::TempDir tmp;
  std::string app = tmp.Join("app");
  // secret sits in a sibling of app, so it is outside the app directory while still inside tmp.
  std::string secret = tmp.Join("elsewhere/id_key");
  LinkedTree() {
    EXPECT_TRUE(tessary::testing::WriteFile(app + "/functions/real.js", "real"));
    EXPECT_TRUE(tessary::testing::WriteFile(secret, "secret"));
    EXPECT_TRUE(tessary::testing::WriteFile(tmp.Join("elsewhere/v.json"), "{}"));
  }
  // target is used as given, so a relative target resolves from the directory holding the link.
  void Link(const std::string& target, const std::string& rel) {
    ASSERT_EQ(::symlink(target.c_str(), (app + "/" + rel).c_str()), 0) << rel;
  }
};

// Links that resolve inside the app read normally, a dangling one is not found, and those
// resolving outside fail with OutsideApp naming the target. Each case is tried from the real root
// and from a link to it.
TEST(ConfinedFileSystem, ReadsNothingOutsideTheApp) {
  LinkedTree t;
  t.Link(t.secret, "functions/leak.js");                   // a file outside
  t.Link(t.tmp.Join("elsewhere"), "values");               // a directory outside
  t.Link("real.js", "functions/alias.js");                 // inside, relative
  t.Link(t.app + "/functions", "functions_again");         // inside, absolute
  t.Link(t.tmp.Join("nowhere"), "functions/dangling.js");  // leads nowhere
  // The app reached through a link of its own is the same app.
  ASSERT_EQ(::symlink(t.app.c_str(), t.tmp.Join("app-link").c_str()), 0);
  OSFileSystem os;

  // Error messages are expected to name paths under the root as given, including the linked root.
  for (const std::string& root : {t.app, t.tmp.Join("app-link")}) {
    SCOPED_TRACE(root);
    ConfinedFileSystem fs(os, root);
    EXPECT_EQ(*fs.ReadFile(root + "/functions/real.js"), "real");
    EXPECT_EQ(*fs.ReadFile(root + "/functions/alias.js"), "real");
    EXPECT_EQ(*fs.ReadFile(root + "/functions_again/real.js"), "real");
    EXPECT_TRUE(fs.ReadDir(root + "/functions_again"));
    auto dangling = fs.ReadFile(root + "/functions/dangling.js");
    ASSERT_FALSE(dangling);
    EXPECT_TRUE(IsNotFound(dangling.error()));

    auto leak = fs.ReadFile(root + "/functions/leak.js");
    ASSERT_FALSE(leak);
    EXPECT_EQ(leak.error().Message(), root + "/functions/leak.js is a symbolic link to " + t.secret +
                                          ", outside the app directory " + root);
    ASSERT_NE(leak.error().As<OutsideApp>(), nullptr);
    EXPECT_EQ(leak.error().As<OutsideApp>()->target, t.secret);

    // Reading below a linked directory names the directory, which is the link.
    const std::string want = root + "/values is a symbolic link to " + t.tmp.Join("elsewhere") +
                             ", outside the app directory " + root;
    auto listing = fs.ReadDir(root + "/values");
    ASSERT_FALSE(listing);
    EXPECT_EQ(listing.error().Message(), want);
    auto below = fs.ReadFile(root + "/values/v.json");
    ASSERT_FALSE(below);
    EXPECT_EQ(below.error().Message(), want);
  }
}

TEST(Paths, TemporaryFileNames) {
  const std::string made = BaseName(TempFileNameBeside("/app/hosting/files/index.html"));
  EXPECT_TRUE(made.starts_with(".index.html.tmp-")) << made;
  EXPECT_TRUE(IsTempFileName(made));
  struct Case {
    const char* name;
    bool temp;
  };
  // The accepted form is a dot, a non-empty base name, ".tmp-" and exactly twelve lowercase
  // hexadecimal digits.
  const Case cases[] = {
      {".index.html.tmp-0123456789ab", true},
      {".a.tmp-ffffffffffff", true},
      {"index.html.tmp-0123456789ab", false},   // not hidden
      {".index.html.tmp-0123456789a", false},   // eleven digits
      {".index.html.tmp-0123456789AB", false},  // not how they are written
      {".tmp-0123456789ab", false},             // no name before the mark
      {".index.html", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsTempFileName(c.name), c.temp) << c.name;
}

TEST(Paths, CleanAndJoin) {
  struct Case {
    const char* in;
    const char* out;
  };
  // ".." cannot climb above "/" in an absolute path but is kept in a relative one, and an empty
  // path cleans to ".".
  const Case kCases[] = {
      {"/a//b/./c/", "/a/b/c"}, {"/a/../../b", "/b"}, {"a/../..", ".."}, {"", "."}, {"/", "/"},
  };
  for (const Case& c : kCases) EXPECT_EQ(CleanPath(c.in), c.out) << c.in;
  EXPECT_EQ(JoinPath("/app", "functions", "a/b.js"), "/app/functions/a/b.js");
  // The parent of a top-level path is "/", not "".
  EXPECT_EQ(DirName("/a"), "/");
  EXPECT_EQ(BaseName("/a/b.json"), "b.json");
}

}  // namespace
}  // namespace tessary::appconfig
