/*
 * Checks Sprintf's printf-style verbs, including %q, %v, widths and a verb with no argument, and
 * then Errorf's %w wrapping. Wrapping keeps the inner error reachable through As and Cause, while
 * Payload looks only at the outer error. The Context tests show that cancelling a derived context
 * reaches its descendants but not its ancestor, and that a timeout ends SleepFor early with a
 * DeadlineExceeded error.
 */
#include "base/format.h"

#include <gtest/gtest.h>

#include "base/context.h"

namespace tessary {
namespace {

TEST(Sprintf, Verbs) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {Sprintf("failed to %s: unexpected status code %d", "find apps", 418),
       "failed to find apps: unexpected status code 418"},
      {Sprintf("%q", "a\"b\n"), "\"a\\\"b\\n\""},
      {Sprintf("invalid regular expression option '%c'", 'g'), "invalid regular expression option 'g'"},
      {Sprintf("[%5s]", "ab"), "[   ab]"},
      {Sprintf("[%-4s]", "ab"), "[ab  ]"},
      {Sprintf("%v", std::vector<std::string>{"a", "b"}), "[a b]"},
      {Sprintf("%v %v", 1.5, true), "1.5 true"},
      {Sprintf("100%%"), "100%"},
      {Sprintf("%s"), "%!s(MISSING)"},
      {Sprintf("%03d", 7), "007"},
  };
  // Each row compares formatted text with the expected text; a verb with no argument prints a
  // marker naming the verb instead of failing the call.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

struct Marker {
  int code;
};

TEST(Errorf, WrapKeepsCauseAndPayload) {
  Error inner("boom", Marker{7});
  Error outer = Errorf("%s setup failed: %w", "app create", inner);
  EXPECT_EQ(outer.Message(), "app create setup failed: boom");
  ASSERT_NE(outer.As<Marker>(), nullptr);
  EXPECT_EQ(outer.As<Marker>()->code, 7);
  // Payload is null here because Marker sits only on the inner error, while As searches the
  // wrapped chain and finds it.
  EXPECT_EQ(outer.Payload<Marker>(), nullptr);
  ASSERT_TRUE(outer.Cause().has_value());
  EXPECT_EQ(outer.Cause()->Message(), "boom");
}

TEST(Context, CancelReachesChildrenNotParents) {
  Context root = Context::Background();
  Context child = root.WithCancel();
  Context grandchild = child.WithCancel();
  child.Cancel();
  EXPECT_TRUE(grandchild.Done());
  EXPECT_FALSE(root.Done());
  ASSERT_TRUE(child.Err().has_value());
  EXPECT_EQ(child.Err()->Message(), "context canceled");
  // SleepFor returns false at once instead of waiting five seconds, because the grandchild is
  // already done.
  EXPECT_FALSE(grandchild.SleepFor(std::chrono::seconds(5)));
}

TEST(Context, DeadlineEnds) {
  Context c = Context::Background().WithTimeout(std::chrono::milliseconds(1));
  EXPECT_FALSE(c.SleepFor(std::chrono::seconds(5)));
  ASSERT_TRUE(c.Err().has_value());
  EXPECT_TRUE(c.Err()->Is<DeadlineExceeded>());
}

}  // namespace
}  // namespace tessary
