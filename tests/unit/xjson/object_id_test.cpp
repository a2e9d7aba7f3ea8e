// ObjectId: hex form and generation.
#include "xjson/object_id.h"

#include <gtest/gtest.h>

#include <ctime>
#include <set>
#include <thread>
#include <vector>

namespace tessary::xjson {
namespace {

// FromHex accepts upper-case digits, but Hex always writes lower case. Timestamp is the first four
// bytes read most significant first, so "5F3C1B2A…" gives 0x5f3c1b2a. A default-constructed id
// writes 24 zeros and reports IsZero.
TEST(ObjectId, HexRoundTripIsLowerCase) {
  auto id = ObjectId::FromHex("5F3C1B2A9D8E7F6A5B4C3D2E");
  ASSERT_TRUE(id);
  EXPECT_EQ(id->Hex(), "5f3c1b2a9d8e7f6a5b4c3d2e");
  EXPECT_EQ(id->Timestamp(), 0x5f3c1b2au);
  EXPECT_EQ(ObjectId().Hex(), "000000000000000000000000");
  EXPECT_TRUE(ObjectId().IsZero());
}

// Each input is refused: empty, 23 digits, 25 digits, a non-hex 'g', and a leading space. The "0x"
// prefix case is exactly 24 characters long, so it fails only on its digits, not its length.
TEST(ObjectId, FromHexRefusesAnythingButTwentyFourHexDigits) {
  for (const char* bad :
       {"", "5f3c1b2a9d8e7f6a5b4c3d2", "5f3c1b2a9d8e7f6a5b4c3d2e0", "5f3c1b2a9d8e7f6a5b4c3d2g",
        " 5f3c1b2a9d8e7f6a5b4c3d2", "0x3c1b2a9d8e7f6a5b4c3d2e"}) {
    EXPECT_FALSE(ObjectId::FromHex(bad)) << bad;
  }
}

TEST(ObjectId, GeneratedIdsShareTheProcessPartAndCountUp) {
  // Reading the clock in seconds before and after the two calls brackets both timestamps, even if
  // a second boundary falls between the calls.
  auto before = static_cast<std::uint32_t>(std::time(nullptr));
  ObjectId a = ObjectId::Generate();
  ObjectId b = ObjectId::Generate();
  auto after = static_cast<std::uint32_t>(std::time(nullptr));

  EXPECT_GE(a.Timestamp(), before);
  EXPECT_LE(b.Timestamp(), after);
  // Bytes 4 to 8 are the same in both ids; the counter lives in bytes 9 to 11.
  for (int i = 4; i < 9; ++i) EXPECT_EQ(a.Data()[i], b.Data()[i]) << "byte " << i;
  // Reads the last three bytes as a 24-bit big-endian counter. The second id must be one more than
  // the first, wrapping to 0 after 0xffffff.
  auto counter = [](const ObjectId& id) {
    return std::uint32_t{id.Data()[9]} << 16 | std::uint32_t{id.Data()[10]} << 8 | id.Data()[11];
  };
  EXPECT_EQ(counter(b), (counter(a) + 1) & 0xffffff);
}

// 4 threads × 2000 ids = 8000. Each thread pushes only into its own inner vector, so they share no
// container. The set drops duplicates, so a size of 8000 shows no id was made twice.
TEST(ObjectId, GenerationFromManyThreadsNeverRepeats) {
  constexpr int kThreads = 4;
  constexpr int kEach = 2000;
  std::vector<std::vector<ObjectId>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&made, t] {
      for (int i = 0; i < kEach; ++i) made[static_cast<std::size_t>(t)].push_back(ObjectId::Generate());
    });
  }
  for (auto& th : threads) th.join();
  std::set<ObjectId> seen;
  for (const auto& v : made) seen.insert(v.begin(), v.end());
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace tessary::xjson
