/*
 * Checks the POSIX helpers: ErrnoError builds its message from operation, path and a lower-cased
 * system reason; UniqueFd owns a descriptor across assignment, move, Release and Close; ScopeGuard
 * runs its callback on leaving a scope unless dismissed.
 */
#include "base/posix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

namespace tessary {
namespace {

TEST(ErrnoError, ReasonInLowerCase) {
  struct Case {
    int err;
    std::string want;
  } cases[] = {
      {ENOENT, "open /a/b: no such file or directory"},
      {EISDIR, "open /a/b: is a directory"},
      {EACCES, "open /a/b: permission denied"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrnoError("open", "/a/b", c.err).Message(), c.want);
}

// F_GETFD fails on a descriptor that is not open, so the result tells whether a descriptor was
// closed.
bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFd, ClosesWhenDroppedOrReplacedButNotWhenReleased) {
  int a = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int b = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  {
    UniqueFd fd(a);
    fd = UniqueFd(b);  // the old descriptor goes, the new one is owned
    EXPECT_FALSE(isOpen(a));
    EXPECT_TRUE(isOpen(b));
    UniqueFd moved(std::move(fd));
    EXPECT_FALSE(fd.Valid());
    EXPECT_EQ(moved.Get(), b);
  }
  EXPECT_FALSE(isOpen(b));

  int c = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  { EXPECT_EQ(UniqueFd(c).Release(), c); }
  EXPECT_TRUE(isOpen(c));
  UniqueFd owned(c);
  EXPECT_TRUE(owned.Close());
  EXPECT_FALSE(isOpen(c));
  EXPECT_TRUE(owned.Close());  // nothing left to close
}

TEST(ScopeGuard, RunsOnLeavingUnlessDismissed) {
  int runs = 0;
  {
    ScopeGuard g([&] { ++runs; });
  }
  EXPECT_EQ(runs, 1);
  {
    ScopeGuard g([&] { ++runs; });
    g.Dismiss();
  }
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace tessary
