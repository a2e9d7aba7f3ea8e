// The libzip owners: the archive check the admin client makes of what it downloads.
#include "dosk/zip_archive.h"

#include <gtest/gtest.h>

#include "support/zip.h"

namespace tessary::ziparchive {
namespace {

TEST(ZipArchive, CheckAcceptsArchivesAndNamesWhatFailed) {
  const std::string archive = testing::ZipOf({{"root_config.json", R"({"name":"app"})"}});
  const std::string empty = testing::ZipOf({});
  struct Case {
    std::string name;
    std::string bytes;
    std::string want;  // empty: accepted
  };
  const Case cases[] = {
      {"archive", archive, ""},
      {"archive without entries", empty, ""},
      {"text", "this is not a zip archive", "failed to read export archive: Not a zip archive"},
      {"cut short", archive.substr(0, archive.size() - 10),
       "failed to read export archive: Not a zip archive"},
  };
  for (const Case& c : cases) {
    Result<void> r = Check(c.bytes, "export archive");
    if (c.want.empty()) {
      EXPECT_TRUE(r) << c.name << ": " << r.error().Message();
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().Message(), c.want) << c.name;
    }
  }
}

TEST(ZipArchive, OpenBufferListsTheEntries) {
  const std::string archive = testing::ZipOf({{"a.txt", "one"}, {"dir/b.txt", "two"}});
  Result<Archive> za = OpenBuffer(archive);
  ASSERT_TRUE(za) << za.error().Message();
  ASSERT_EQ(zip_get_num_entries(za->get(), 0), 2);
  EXPECT_STREQ(zip_get_name(za->get(), 1, 0), "dir/b.txt");
  // Moved, the archive is owned once: the moved-from owner discards nothing.
  Archive moved = std::move(*za);
  EXPECT_FALSE(*za);
  EXPECT_TRUE(moved);
}

}  // namespace
}  // namespace tessary::ziparchive
