/*
 * Tests the feedback errors. WrapErr puts the inner message where %w appears, places its own
 * suggestions before the inner ones, and carries the inner links and the hide-usage flag forward.
 */
#include "base/feedback.h"

#include <gtest/gtest.h>

namespace tessary::feedback {
namespace {

TEST(WrapErr, MergesInnerFeedbackNewDetailsFirst) {
  Error inner = NewErr(Error("no app"), {ErrSuggestion("inner-s"), ErrReferenceLink("inner-l")});
  Error outer = WrapErr("app delete failed: %w", inner, {ErrSuggestion("outer-s")});
  EXPECT_EQ(outer.Message(), "app delete failed: no app");
  EXPECT_EQ(Suggestions(outer), (std::vector<std::string>{"outer-s", "inner-s"}));
  EXPECT_EQ(ReferenceLinks(outer), (std::vector<std::string>{"inner-l"}));
  EXPECT_FALSE(HidesUsage(outer));
}

TEST(WrapErr, HideUsageIsKeptFromInnerUnlessSaid) {
  Error inner = NewErr(Error("x"), {ErrNoUsage()});
  EXPECT_TRUE(HidesUsage(WrapErr("setup failed: %w", inner)));
  EXPECT_TRUE(HidesUsage(WrapErr("failed: %w", Error("plain"), {ErrNoUsage()})));
  EXPECT_FALSE(HidesUsage(WrapErr("failed: %w", Error("plain"))));
}

TEST(Feedback, SessionAndProjectErrors) {
  // The default profile gives the bare command; any other profile adds --profile.
  EXPECT_EQ(Suggestions(ErrInvalidSession("default")), std::vector<std::string>{"tessary login"});
  EXPECT_EQ(Suggestions(ErrInvalidSession("work")), std::vector<std::string>{"tessary login --profile work"});
  // Wrapping keeps the InvalidSession type visible to Is.
  EXPECT_TRUE(WrapErr("x: %w", ErrInvalidSession("default")).Is<InvalidSession>());
  EXPECT_EQ(ErrProjectInvalid("/a", true).Message(), "directory '/a' is not a supported Tessary project");
  EXPECT_EQ(ErrProjectInvalid("/a", false).Message(), "directory '/a' does not exist");
  // Only the case where the directory does not exist hides usage.
  EXPECT_TRUE(HidesUsage(ErrProjectInvalid("/a", false)));
  EXPECT_EQ(ErrUnexpectedStatusCode("get apps", 204).Message(),
            "failed to get apps: unexpected status code 204");
}

}  // namespace
}  // namespace tessary::feedback
