// Listings decoded one element at a time: the same records and the same errors as decoding the
// whole tree, for every shape of answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dosk/internal.h"

namespace tessary::dosk::detail {
namespace {

using nlohmann::json;

// The elements as ForEachElement hands them over, or the error.
Result<std::vector<json>> elements(std::string_view text) {
  // Elements are kept in the order they arrive, and returning success lets the walk go on to the
  // next one.
  std::vector<json> seen;
  auto r = ForEachElement(text, [&](const json& e) -> Result<void> {
    seen.push_back(e);
    return {};
  });
  // On any error the elements gathered so far are dropped, so a caller gets either the whole list
  // or only the error.
  if (!r) return Fail(r.error());
  return seen;
}

TEST(ForEachElement, SameElementsAsTheWholeTree) {
  // The cases are an empty array, a top-level null, scalars up to 18446744073709551615 (2^64 − 1)
  // with spaces around the array, and nested arrays and objects as elements.
  for (const char* text : {R"([])", R"(null)", R"( [ 1, "two", null, true, 2.5, -3, 18446744073709551615 ] )",
                           R"([{"a":[1,[2,{"b":{}}]],"c":"d"},[],{},[[]],"x"])"}) {
    auto got = elements(text);
    ASSERT_TRUE(got) << text << ": " << got.error().Message();
    json whole = json::parse(text);
    // A top-level null counts as zero elements, the same as an empty array.
    std::vector<json> want = whole.is_null() ? std::vector<json>{} : whole.get<std::vector<json>>();
    EXPECT_EQ(*got, want) << text;
  }
}

TEST(ForEachElement, ErrorsOfTheTextAndOfTheDecoder) {
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {R"({"a":1})", "cannot decode response: expected an array"},
      {R"("text")", "cannot decode response: expected an array"},
      {R"(5)", "cannot decode response: expected an array"},
      {R"([1,2)", "failed to decode response: invalid JSON"},
      {R"([1] [2])", "failed to decode response: invalid JSON"},
      {"", "failed to decode response: invalid JSON"},
      {std::string(999, '[') + std::string(999, ']'), ""},
      {std::string(1001, '[') + std::string(1001, ']'),
       "failed to decode response: nested deeper than 1000 levels"},
  };
  for (const auto& c : cases) {
    auto got = elements(c.text);
    // An empty want marks text that must decode: 999 nested arrays stay under the 1000-level
    // limit, while 1001 go over it.
    if (c.want.empty()) {
      // Only the first 20 characters are printed because the nested cases run to about 2000, and
      // gtest builds the streamed message only when the check fails.
      EXPECT_TRUE(got) << c.text.substr(0, 20) << ": " << got.error().Message();
      continue;
    }
    ASSERT_FALSE(got) << c.text.substr(0, 20);
    EXPECT_EQ(got.error().Message(), c.want) << c.text.substr(0, 20);
  }

  // A decoder's error ends the listing there.
  int calls = 0;
  auto stopped = ForEachElement("[1,2,3]", [&](const json& e) -> Result<void> {
    ++calls;
    if (e == 2) return Fail(Error("cannot decode app: bad"));
    return {};
  });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().Message(), "cannot decode app: bad");
  // There are two calls, not three, because once the callback fails at 2 the third element is
  // never handed over and the callback's own error comes back unchanged.
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace tessary::dosk::detail
