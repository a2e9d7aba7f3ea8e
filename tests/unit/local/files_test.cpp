/*
 * Tests the local file writers and the readme lookup. WriteFile is checked to leave the old file
 * and no stray names after a failing source, and to follow open's rules on modes and links.
 * WriteZip unpacks archive bytes that MakeZip builds with libzip, and it must reject any entry
 * that escapes the target before writing anything. FindReadme must find exactly one upper-case
 * README in a template's frontend directory. Names and ModeOf inspect the results.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "local/app.h"
#include "support/process.h"

namespace tessary::local {
namespace {

using testing::ReadFile;
using testing::TempDir;

// mode holds the Unix permission bits stored with the entry, 0644 unless given.
struct Entry {
  std::string name;  // a trailing "/" makes a directory entry
  std::string content;
  std::uint32_t mode = 0644;
};

// The bytes of a zip archive holding `entries` in order, as the service would send them.
std::string MakeZip(const TempDir& tmp, const std::vector<Entry>& entries) {
  // libzip writes to a path, so the archive is built at archive.zip, read back as bytes and
  // unlinked; callers get only the bytes.
  std::string path = tmp.Join("archive.zip");
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  EXPECT_NE(za, nullptr);
  for (const Entry& e : entries) {
    zip_int64_t idx;
    if (e.name.ends_with('/')) {
      idx = zip_dir_add(za, e.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // With freep 0 the buffer is neither copied nor freed, and libzip reads it at zip_close,
      // while entries is still alive.
      zip_source_t* src = zip_source_buffer(za, e.content.data(), e.content.size(), 0);
      idx = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    }
    EXPECT_GE(idx, 0) << e.name << ": " << zip_strerror(za);
    // Unix external attributes keep st_mode in the upper 16 bits. 0100000 is the regular-file
    // type, so mode 0755 is stored as 0100755 << 16.
    zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(idx), 0, ZIP_OPSYS_UNIX,
                                     (0100000u | e.mode) << 16);
  }
  EXPECT_EQ(zip_close(za), 0);
  auto bytes = ReadFile(path);
  EXPECT_TRUE(bytes);
  ::unlink(path.c_str());
  // If reading failed, the test has already failed and an empty string is returned.
  return bytes.value_or("");
}

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> out;
  // Sorted, so comparisons do not depend on the order of the directory listing.
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

std::uint32_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // Drops the file-type bits and keeps the permission, setuid, setgid and sticky bits.
  return st.st_mode & 07777;
}

TEST(WriteFile, FailedWriteKeepsTheOldFile) {
  TempDir tmp;
  std::string path = tmp.Join("site/page.html");
  ASSERT_TRUE(WriteFile(path, 0644, "old content"));

  // The source gives part of the new content, then breaks.
  int calls = 0;
  // The first call supplies "new" and the second fails, so the write breaks after three bytes. The
  // error wraps the source's message.
  auto r = WriteFile(path, 0644, [&](char* buf, std::size_t) -> Result<std::size_t> {
    if (calls++ > 0) return Fail(Error("connection reset"));
    std::memcpy(buf, "new", 3);
    return 3;
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "failed to write file at " + path + ": connection reset");
  EXPECT_EQ(ReadFile(path), "old content");
  // Only page.html remains, so whatever received the partial content was removed again.
  EXPECT_EQ(Names(tmp.Join("site")), (std::vector<std::string>{"page.html"}));

  // A failure before anything exists leaves nothing behind either.
  auto fresh = WriteFile(tmp.Join("site/new.html"), 0644, [](char*, std::size_t) -> Result<std::size_t> {
    return Fail(Error("nothing to read"));
  });
  ASSERT_FALSE(fresh);
  EXPECT_EQ(Names(tmp.Join("site")), (std::vector<std::string>{"page.html"}));
}

// The mode is filtered by the umask only when the file is created: 0666 & ~022 gives 0644.
TEST(WriteFile, ModesAndLinksAsWithOpen) {
  TempDir tmp;
  mode_t old = ::umask(022);
  auto created = WriteFile(tmp.Join("new.txt"), 0666, "x");
  ::umask(old);
  ASSERT_TRUE(created);
  EXPECT_EQ(ModeOf(tmp.Join("new.txt")), 0644u);

  // An existing file keeps its permission bits, whatever mode is asked for.
  ASSERT_EQ(::chmod(tmp.Join("new.txt").c_str(), 0600), 0);
  ASSERT_TRUE(WriteFile(tmp.Join("new.txt"), 0666, "y"));
  EXPECT_EQ(ModeOf(tmp.Join("new.txt")), 0600u);
  EXPECT_EQ(ReadFile(tmp.Join("new.txt")), "y");

  // A link is written through, not replaced by a file.
  ASSERT_EQ(::symlink("new.txt", tmp.Join("link.txt").c_str()), 0);
  ASSERT_TRUE(WriteFile(tmp.Join("link.txt"), 0666, "through"));
  EXPECT_TRUE(std::filesystem::is_symlink(tmp.Join("link.txt")));
  EXPECT_EQ(ReadFile(tmp.Join("new.txt")), "through");
  // No file was added beside the link.
  EXPECT_EQ(Names(tmp.Path()), (std::vector<std::string>{"link.txt", "new.txt"}));
}

TEST(WriteZip, WritesEntriesWithTheirModes) {
  TempDir tmp;
  // "./top.txt" must land as top.txt, the 0755 entry must keep its exec bit, and the directory
  // entry must become a directory. out/client does not exist yet, so WriteZip creates it.
  std::string zip = MakeZip(tmp, {{"frontend/", ""},
                                  {"frontend/app/README.md", "# hi\n"},
                                  {"bin/run.sh", "#!/bin/sh\n", 0755},
                                  {"./top.txt", "top"}});
  std::string wd = tmp.Join("out/client");
  ASSERT_TRUE(WriteZip(wd, zip));
  EXPECT_EQ(ReadFile(wd + "/frontend/app/README.md"), "# hi\n");
  EXPECT_EQ(ReadFile(wd + "/top.txt"), "top");
  struct stat st {};
  ASSERT_EQ(::stat((wd + "/bin/run.sh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0100, 0100u);
  ASSERT_EQ(::stat((wd + "/frontend").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST(WriteZip, RelativeTargetDirectory) {
  TempDir tmp;
  std::string zip = MakeZip(tmp, {{"a/b.txt", "b"}});
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  // chdir changes the whole process's working directory, so it is restored before any ASSERT could
  // return early.
  ASSERT_EQ(::chdir(tmp.Path().c_str()), 0);
  auto here = WriteZip(".", zip);
  // Checked below: the files end up in tmp/out2.
  auto below = WriteZip("out/../out2", zip);
  ASSERT_EQ(::chdir(cwd), 0);
  ASSERT_TRUE(here) << here.error().Message();
  ASSERT_TRUE(below) << below.error().Message();
  EXPECT_EQ(ReadFile(tmp.Join("a/b.txt")), "b");
  EXPECT_EQ(ReadFile(tmp.Join("out2/a/b.txt")), "b");
}

TEST(WriteZip, RefusesEntriesOutsideTheTarget) {
  struct Case {
    const char* name;
    std::string entry;
  };
  // Each bad entry sits between two harmless ones. "../wd-sibling" shares the text "wd" with the
  // target, so a bare string-prefix test on the path would let it through.
  const Case cases[] = {
      {"leading parent reference", "../escaped.txt"},
      {"parent reference in the middle", "sub/../../escaped.txt"},
      {"absolute path", "/tmp/escaped-by-zip.txt"},
      {"sibling sharing the prefix", "../wd-sibling/escaped.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    std::string zip = MakeZip(tmp, {{"first.txt", "1"}, {c.entry, "evil"}, {"after.txt", "2"}});
    std::string wd = tmp.Join("wd");
    auto r = WriteZip(wd, zip);
    ASSERT_FALSE(r);
    // The error must name the offending entry.
    EXPECT_NE(r.error().Message().find(c.entry), std::string::npos) << r.error().Message();
    // Every name is checked before anything is written: no entry was, nor the directory.
    EXPECT_FALSE(ReadFile(wd + "/first.txt"));
    EXPECT_FALSE(ReadFile(wd + "/after.txt"));
    EXPECT_FALSE(std::filesystem::exists(wd));
    EXPECT_FALSE(ReadFile(tmp.Join("escaped.txt")));
    EXPECT_FALSE(ReadFile(tmp.Join("wd-sibling/escaped.txt")));
    if (c.entry.starts_with("/")) {
      EXPECT_FALSE(ReadFile(c.entry));
    }
  }
}

TEST(WriteZip, RejectsBytesThatAreNoArchive) {
  TempDir tmp;
  auto r = WriteZip(tmp.Join("wd"), "this is not a zip archive");
  ASSERT_FALSE(r);
  // libzip's message follows the prefix.
  EXPECT_EQ(r.error().Message(), "failed to read zip archive: Not a zip archive");
  EXPECT_FALSE(std::filesystem::exists(tmp.Join("wd"))) << "the directory made for it is removed again";
}

// Exactly one upper-case README in frontend/<template> gives "<rel>/frontend/<template>/README"
// with its extension in lower case. None, several, a lower-case name or a missing directory all
// give "" without error.
TEST(FindReadme, NeedsExactlyOneReadme) {
  struct Case {
    const char* name;
    std::vector<std::string> files;  // below frontend/web.basic/
    std::string want;
  };
  const Case cases[] = {
      {"upper-case extension shown in lower case",
       {"README.MD", "index.html"},
       "rel/frontend/web.basic/README.md"},
      {"no extension", {"README"}, "rel/frontend/web.basic/README"},
      {"several readmes", {"README.md", "README.txt"}, ""},
      {"none", {"index.html"}, ""},
      {"a lower-case name does not count", {"readme.md"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    for (const std::string& f : c.files) {
      ASSERT_TRUE(testing::WriteFile(tmp.Join("frontend/web.basic/" + f), "x"));
    }
    auto got = FindReadme(tmp.Path(), "rel", "web.basic");
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, c.want);
    // The file itself is never renamed.
    for (const std::string& f : c.files) EXPECT_TRUE(ReadFile(tmp.Join("frontend/web.basic/" + f)));
  }

  TempDir empty;
  auto missing = FindReadme(empty.Path(), "rel", "web.basic");
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, "");
}

TEST(FindReadme, TemplateIDIsNotAPattern) {
  TempDir tmp;
  ASSERT_TRUE(testing::WriteFile(tmp.Join("frontend/abc/README.md"), "x"));
  // The template ID is a literal directory name, so "a*" does not match abc.
  auto got = FindReadme(tmp.Path(), "rel", "a*");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "");
}

}  // namespace
}  // namespace tessary::local
