/*
 * Tests how an app's node_modules is found under its functions directory, how app dependencies are
 * resolved, how an upload archive is prepared, and how dependencies are diffed through a fake
 * client. Every test builds its layout in a fresh TempDir, and MakeApp supplies the app files that
 * FindNodeModules and ResolveAppDependencies are run against. PrepareUpload either passes an
 * existing archive through or zips a directory into a new directory of its own; Cleanup removes
 * only what PrepareUpload made. ReadZip reads that zip back with libzip, and WatchArchive hooks
 * FakeDosk to record the path the client was given and whether the file existed at that moment.
 */
#include "local/dependencies.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>

#include "support/fake_dosk.h"
#include "support/process.h"

namespace tessary::local {
namespace {

using testing::FakeDosk;
using testing::ReadFile;
using testing::TempDir;

// A 20230101 app at tmp/app.
void MakeApp(const TempDir& tmp) {
  // Without these two files, ResolveAppDependencies treats the directory as holding no app and
  // returns a zero result, as MissingInputs shows for a bare TempDir.
  ASSERT_TRUE(testing::WriteFile(tmp.Join("app/.kiv/meta.json"), R"({"config_version": 20230101})"));
  ASSERT_TRUE(testing::WriteFile(tmp.Join("app/root_config.json"), R"({"name": "shop"})"));
}

// Each case fills a fresh app's functions directory and checks the pick. Any archive beats a
// node_modules directory, and zip beats tar, which beats tgz or tar.gz. Single extensions compare
// in lower case while .tar.gz must already be lower case. A node_modules.* name with an unknown
// extension fails with the formats list. node_modules-old.rar is not taken as an archive at all,
// so the directory next to it wins.
TEST(FindNodeModules, PrefersArchivesByKind) {
  struct Case {
    const char* name;
    std::vector<std::string> entries;  // below functions/; a trailing "/" makes a directory
    std::string want;                  // the chosen entry, or the error message
    bool wantDirectory = false;
  };
  // The suffix expected after "failed to find supported archive file at <functions>: " for cases
  // whose want starts with "!".
  const std::string formats = "make sure file format is one of [.zip, .tar, .tgz, .tar.gz]";
  const Case cases[] = {
      {"an archive wins over the directory", {"node_modules/", "node_modules.tgz"}, "node_modules.tgz"},
      {"zip before tar before tgz",
       {"node_modules.tgz", "node_modules.tar", "node_modules.zip"},
       "node_modules.zip"},
      {"tar before compressed tar", {"node_modules.tar.gz", "node_modules.tar"}, "node_modules.tar"},
      {"extension compared in lower case", {"node_modules.TGZ"}, "node_modules.TGZ"},
      {"double extension compared as written", {"node_modules.tar.gz"}, "node_modules.tar.gz"},
      {"an upper-case double extension is refused", {"node_modules.TAR.GZ"}, "!" + formats},
      {"unsupported archive", {"node_modules.rar"}, "!" + formats},
      {"directory without extension", {"node_modules-old.rar", "node_modules/"}, "node_modules", true},
      {"anything without extension counts as a directory", {"node_modules"}, "node_modules", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    MakeApp(tmp);
    std::string functions = tmp.Join("app/functions");
    for (const std::string& e : c.entries) {
      // A directory entry comes into being as the parent of the index.js written inside it.
      if (e.ends_with('/')) {
        ASSERT_TRUE(testing::WriteFile(functions + "/" + e + "index.js", "x"));
      } else {
        ASSERT_TRUE(testing::WriteFile(functions + "/" + e, "x"));
      }
    }
    auto deps = FindNodeModules(tmp.Join("app"));
    // A leading "!" marks an expected error, and substr(1) strips it to leave the message suffix.
    if (c.want.starts_with("!")) {
      ASSERT_FALSE(deps);
      EXPECT_EQ(deps.error().Message(),
                "failed to find supported archive file at " + functions + ": " + c.want.substr(1));
      continue;
    }
    ASSERT_TRUE(deps) << deps.error().Message();
    // On success RootDir is always the functions directory. A bare "node_modules" regular file
    // still reports isDirectory true, because only the missing extension decides.
    EXPECT_EQ(deps->RootDir, functions);
    EXPECT_EQ(deps->FilePath, functions + "/" + c.want);
    EXPECT_EQ(deps->isDirectory, c.wantDirectory);
  }
}

// With no app, both flags give success and a zero value. With an app, false requires a
// node_modules archive and true requires package.json, and each error names the functions
// directory. The last call passes app/functions itself and still gets RootDir equal to functions.
TEST(ResolveAppDependencies, MissingInputs) {
  TempDir tmp;
  // No app: a zero result and no error, whichever input is asked for.
  for (bool packageJSON : {false, true}) {
    auto none = ResolveAppDependencies(tmp.Path(), packageJSON);
    ASSERT_TRUE(none) << none.error().Message();
    EXPECT_TRUE(none->IsZero());
  }

  MakeApp(tmp);
  std::string functions = tmp.Join("app/functions");
  auto noModules = ResolveAppDependencies(tmp.Join("app"), false);
  ASSERT_FALSE(noModules);
  EXPECT_EQ(noModules.error().Message(), "node_modules archive not found at '" + functions + "'");
  auto noPackage = ResolveAppDependencies(tmp.Join("app"), true);
  ASSERT_FALSE(noPackage);
  EXPECT_EQ(noPackage.error().Message(), "package.json not found at '" + functions + "'");

  ASSERT_TRUE(testing::WriteFile(functions + "/package.json", "{}"));
  auto package = ResolveAppDependencies(tmp.Join("app/functions"), true);
  ASSERT_TRUE(package) << package.error().Message();
  EXPECT_EQ(package->RootDir, functions);
  EXPECT_EQ(package->FilePath, functions + "/package.json");
  EXPECT_FALSE(package->isDirectory);
}

// One entry as stored: its name, the compression method (compared with ZIP_CM_DEFLATE), and the
// uncompressed bytes.
struct ZipEntry {
  std::string name;
  std::uint16_t method;
  std::string content;
};

// Opens the archive read-only and reads every entry in index order, then discards the handle since
// nothing was changed. A failed open records a test failure and returns an empty list.
std::vector<ZipEntry> ReadZip(const std::string& path) {
  std::vector<ZipEntry> out;
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &err);
  EXPECT_NE(za, nullptr) << "zip_open error " << err;
  if (za == nullptr) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
    // st.size is the uncompressed size, so the buffer holds the whole entry and a short read fails
    // the EXPECT below.
    std::string content(st.size, '\0');
    zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
    EXPECT_EQ(zip_fread(f, content.data(), st.size), static_cast<zip_int64_t>(st.size));
    zip_fclose(f);
    out.push_back({st.name, st.comp_method, content});
  }
  zip_discard(za);
  return out;
}

TEST(PrepareUpload, ZipsTheDirectoryAndCleansUp) {
  TempDir tmp;
  std::string functions = tmp.Join("functions");
  ASSERT_TRUE(testing::WriteFile(functions + "/node_modules/b/x.js", "module.exports = 'b';"));
  ASSERT_TRUE(testing::WriteFile(functions + "/node_modules/a/index.js", std::string(5000, 'a')));
  ASSERT_TRUE(std::filesystem::create_directories(functions + "/node_modules/empty"));
  // A relative link inside node_modules pointing at a/index.js; it must not appear in the zip, so
  // the 5000-byte file is stored only once.
  ASSERT_EQ(::symlink("a/index.js", (functions + "/node_modules/link.js").c_str()), 0);

  // Fields in order: RootDir, FilePath, isDirectory.
  Dependencies deps{functions, functions + "/node_modules", true};
  auto upload = deps.PrepareUpload();
  ASSERT_TRUE(upload) << upload.error().Message();
  EXPECT_EQ(std::filesystem::path(upload->Path).filename(), "node_modules.zip");
  // The zip is written outside functions, so the user's tree gets no new file.
  EXPECT_FALSE(upload->Path.starts_with(functions));

  // Regular files only, in walk order, named from the functions directory, deflated.
  auto entries = ReadZip(upload->Path);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "node_modules/a/index.js");
  EXPECT_EQ(entries[0].content, std::string(5000, 'a'));
  EXPECT_EQ(entries[0].method, ZIP_CM_DEFLATE);
  EXPECT_EQ(entries[1].name, "node_modules/b/x.js");
  EXPECT_EQ(entries[1].content, "module.exports = 'b';");

  // The archive and the directory made for it both go.
  std::string dir = std::filesystem::path(upload->Path).parent_path();
  upload->Cleanup();
  EXPECT_FALSE(std::filesystem::exists(upload->Path));
  EXPECT_FALSE(std::filesystem::exists(dir));
}

TEST(PrepareUpload, EdgeCases) {
  TempDir tmp;
  std::string functions = tmp.Join("functions");

  // An archive is sent as it is and never removed.
  ASSERT_TRUE(testing::WriteFile(functions + "/node_modules.tgz", "tgz"));
  // With isDirectory false the archive's own path is returned, and Cleanup leaves it in place with
  // its content unchanged.
  auto archive = Dependencies{functions, functions + "/node_modules.tgz", false}.PrepareUpload();
  ASSERT_TRUE(archive);
  EXPECT_EQ(archive->Path, functions + "/node_modules.tgz");
  archive->Cleanup();
  EXPECT_EQ(ReadFile(functions + "/node_modules.tgz"), "tgz");

  // An empty directory still gives an archive to send.
  ASSERT_TRUE(std::filesystem::create_directories(functions + "/node_modules"));
  auto empty = Dependencies{functions, functions + "/node_modules", true}.PrepareUpload();
  ASSERT_TRUE(empty) << empty.error().Message();
  EXPECT_TRUE(ReadZip(empty->Path).empty());
  empty->Cleanup();

  // A FilePath that does not exist makes PrepareUpload fail.
  auto missing = Dependencies{functions, functions + "/nope", true}.PrepareUpload();
  ASSERT_FALSE(missing);

  // A linked node_modules (as workspaces make them) is followed, entries named as if it were here.
  ASSERT_TRUE(testing::WriteFile(tmp.Join("shared/node_modules/pkg/index.js"), "pkg"));
  std::string linked = tmp.Join("linked");
  ASSERT_TRUE(std::filesystem::create_directories(linked));
  // An absolute link to a directory outside linked. Entries are named from RootDir through the
  // link, giving node_modules/pkg/index.js rather than a name under shared.
  ASSERT_EQ(::symlink(tmp.Join("shared/node_modules").c_str(), (linked + "/node_modules").c_str()), 0);
  auto viaLink = Dependencies{linked, linked + "/node_modules", true}.PrepareUpload();
  ASSERT_TRUE(viaLink) << viaLink.error().Message();
  auto entries = ReadZip(viaLink->Path);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "node_modules/pkg/index.js");
  viaLink->Cleanup();
}

// Each path's kind contradicts its name or isDirectory flag. Two are FIFOs, one is a directory
// named like an archive, and one is a link that resolves to the /dev/zero character device. Each
// is refused with "<path> is not a regular file" or "<path> is not a directory".
TEST(PrepareUpload, RefusesWhatIsNotOfItsKindByName) {
  TempDir tmp;
  std::string functions = tmp.Join("functions");
  ASSERT_TRUE(std::filesystem::create_directories(functions + "/dir.zip"));
  ASSERT_EQ(::mkfifo((functions + "/node_modules.zip").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((functions + "/node_modules").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/zero", (functions + "/zero.tgz").c_str()), 0);
  struct Case {
    std::string path;
    bool isDirectory;
    std::string want;
  };
  const Case cases[] = {
      {functions + "/node_modules.zip", false, functions + "/node_modules.zip is not a regular file"},
      {functions + "/zero.tgz", false, functions + "/zero.tgz is not a regular file"},
      {functions + "/dir.zip", false, functions + "/dir.zip is not a regular file"},
      {functions + "/node_modules", true, functions + "/node_modules is not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = Dependencies{functions, c.path, c.isDirectory}.PrepareUpload();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), c.want);
  }
}

TEST(PrepareUpload, WarnsOfALinkLeadingOutOfTheApp) {
  TempDir tmp;
  MakeApp(tmp);
  std::string functions = tmp.Join("app/functions");
  ASSERT_TRUE(testing::WriteFile(tmp.Join("shared/node_modules/pkg/index.js"), "pkg"));
  ASSERT_TRUE(testing::WriteFile(tmp.Join("app/vendor/node_modules.zip"), "PK"));
  ASSERT_TRUE(std::filesystem::create_directories(functions));
  const std::string outside = std::filesystem::canonical(tmp.Join("shared/node_modules")).string();
  // The target is absolute and canonical, so its text is exactly what the expected warning quotes.
  ASSERT_EQ(::symlink(outside.c_str(), (functions + "/node_modules").c_str()), 0);
  // A relative link that resolves to app/vendor, inside the app, so it must draw no warning.
  ASSERT_EQ(::symlink("../vendor/node_modules.zip", (functions + "/node_modules.zip").c_str()), 0);

  std::vector<std::string> warnings;
  auto warn = [&](const std::string& w) { warnings.push_back(w); };
  // The optional callback receives each warning as a string, and the upload goes on after warning.
  auto out = Dependencies{functions, functions + "/node_modules", true}.PrepareUpload(warn);
  ASSERT_TRUE(out) << out.error().Message();
  out->Cleanup();
  // Exactly one warning, naming both the link and its target.
  EXPECT_EQ(warnings, std::vector<std::string>{functions + "/node_modules is a symbolic link to " + outside +
                                               ", outside the app directory; uploading what it holds"});

  // A link within the app, and a plain directory, are followed without a word.
  warnings.clear();
  auto inside = Dependencies{functions, functions + "/node_modules.zip", false}.PrepareUpload(warn);
  ASSERT_TRUE(inside) << inside.error().Message();
  EXPECT_TRUE(warnings.empty());
}

// The archive handed to the client, and whether it existed while the client had it.
struct SeenArchive {
  std::string path;
  bool existed = false;
};

// The archive path is the last word of the call text, as in "diff-dependencies group1/app1
// <path>". existed is sampled during the call, while the client holds the file.
void WatchArchive(FakeDosk& client, SeenArchive& seen) {
  client.onCall = [&seen](const std::string& call) {
    seen.path = call.substr(call.rfind(' ') + 1);
    seen.existed = std::filesystem::exists(seen.path);
  };
}

// On success DiffDependencies returns the service's diff together with the Upload, leaving the zip
// for the caller's Cleanup. On a client error it returns that error unchanged, and the zip and its
// directory are already gone.
TEST(DiffDependencies, HandsTheArchiveOverOrRemovesIt) {
  TempDir tmp;
  std::string functions = tmp.Join("functions");
  ASSERT_TRUE(testing::WriteFile(functions + "/node_modules/pad-text/index.js", "x"));
  Dependencies deps{functions, functions + "/node_modules", true};

  FakeDosk ok;
  ok.dependenciesDiff.Added.push_back({"pad-text", "1.3.0"});
  SeenArchive okSeen;
  WatchArchive(ok, okSeen);
  auto diff = DiffDependencies(Context::Background(), deps, ok, "group1", "app1");
  ASSERT_TRUE(diff) << diff.error().Message();
  EXPECT_TRUE(okSeen.existed);
  EXPECT_EQ(ok.calls, std::vector<std::string>{"diff-dependencies group1/app1 " + diff->Upload.Path});
  ASSERT_EQ(diff->Diff.Added.size(), 1u);
  EXPECT_EQ(diff->Diff.Added[0].Name, "pad-text");
  EXPECT_TRUE(std::filesystem::exists(diff->Upload.Path));
  diff->Upload.Cleanup();
  EXPECT_FALSE(std::filesystem::exists(diff->Upload.Path));

  FakeDosk failing;
  // The fake answers the call of this name with the registered error.
  failing.errors.emplace("diff-dependencies", Error("service unavailable"));
  SeenArchive failingSeen;
  WatchArchive(failing, failingSeen);
  auto failed = DiffDependencies(Context::Background(), deps, failing, "group1", "app1");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "service unavailable");
  EXPECT_TRUE(failingSeen.existed);
  EXPECT_EQ(failing.calls, std::vector<std::string>{"diff-dependencies group1/app1 " + failingSeen.path});
  // No Upload is returned on failure, so DiffDependencies itself must have removed the zip's
  // directory.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(failingSeen.path).parent_path()));
}

}  // namespace
}  // namespace tessary::local
