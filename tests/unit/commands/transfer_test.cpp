/*
 * Checks that CheckAppFolderName accepts a name only when it is one plain path component. Leading
 * dots, spaces and non-ASCII letters pass. Empty names, dot entries, either slash, a trailing
 * slash and an embedded NUL fail, and each failure quotes the app name and points to --local.
 */
#include "commands/transfer.h"

#include <gtest/gtest.h>

#include <string>

namespace tessary::commands {
namespace {

TEST(CheckAppFolderName, OnlyOnePlainComponentNamesAFolder) {
  for (const std::string name : {"shop", "my-app_2", "...", ".hidden", "a b", "ünïcode"}) {
    EXPECT_TRUE(CheckAppFolderName(name).has_value()) << name;
  }
  // The NUL case is built with an explicit length of 3 because a string literal would stop at the
  // zero byte and test only "a".
  for (const std::string name : {std::string(""), std::string("."), std::string(".."), std::string("../.."),
                                 std::string("/abs"), std::string("a/b"), std::string("a/../../.."),
                                 std::string("shop/"), std::string("a\\b"), std::string("a\0b", 3)}) {
    auto r = CheckAppFolderName(name);
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_NE(r.error().Message().find("pass --local to choose where to write the app"), std::string::npos);
    EXPECT_NE(r.error().Message().find("the app name \""), std::string::npos) << r.error().Message();
  }
}

}  // namespace
}  // namespace tessary::commands
