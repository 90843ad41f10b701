// The per-piece flags: made from a bitfield message's bytes, kept counts, and packed back.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "Downloader/PieceBitfield.h"

using namespace Downloader;

// Checks that a bitfield reads one flag per piece from packed bytes, keeps its set and missing
// counts right, and packs back to the same bytes. The first test goes from fixed bytes to flags.
// The second makes random changes beside a plain vector, then compares the two directly and again
// after a trip through Pack and FromBytes.
TEST(PieceBitfield, FromMessageBytes) {
  struct Case {
    const char* name;
    uint32_t count;
    std::vector<uint8_t> bytes;
    bool accepted;
    std::vector<uint32_t> set;
  };
  // The highest bit of a byte is its lowest piece: 0xA0 is 1010 0000, so pieces 0 and 2. With ten
  // pieces only the top two bits of 0xFF count, pieces 8 and 9.
  const std::vector<Case> cases = {
      {"ten pieces, spare bits ignored", 10, {0xA0, 0xFF}, true, {0, 2, 8, 9}},
      {"too short for ten", 10, {0xFF}, false, {}},
      {"extra bytes ignored", 3, {0xE0, 0xFF, 0xFF}, true, {0, 1, 2}},
      {"a whole byte", 8, {0x81}, true, {0, 7}},
      {"no pieces", 0, {}, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PieceBitfield field;
    ASSERT_EQ(PieceBitfield::FromBytes(c.count, c.bytes.data(), c.bytes.size(), &field), c.accepted);
    if (!c.accepted) continue;
    EXPECT_EQ(field.Count(), c.count);
    EXPECT_EQ(field.CountSet(), c.set.size());
    EXPECT_EQ(field.MissingCount(), c.count - c.set.size());
    for (uint32_t i = 0; i < c.count; ++i)
      EXPECT_EQ(field.Get(i), std::find(c.set.begin(), c.set.end(), i) != c.set.end()) << i;
    EXPECT_FALSE(field.Get(c.count));  // past the end
  }
}

TEST(PieceBitfield, CountsAndPackRoundTrip) {
  std::mt19937 random(7);
  for (uint32_t count : {1u, 7u, 8u, 9u, 63u, 64u, 1001u}) {
    SCOPED_TRACE(count);
    PieceBitfield field(count);
    EXPECT_EQ(field.MissingCount(), count);
    EXPECT_FALSE(field.HasAll());
    std::vector<bool> expected(count, false);
    for (int step = 0; step < 3000; ++step) {
      const uint32_t i = random() % (count + 2);  // some past the end, which change nothing
      const bool value = random() % 2;
      field.Set(i, value);
      if (i < count) expected[i] = value;
    }
    uint32_t set = 0;
    for (uint32_t i = 0; i < count; ++i) set += expected[i];
    EXPECT_EQ(field.CountSet(), set);
    EXPECT_EQ(field.MissingCount(), count - set);
    // The spare low bits of the last byte are zero.
    const auto packed = field.Pack();
    ASSERT_EQ(packed.size(), (count + 7) / 8);
    // Nine pieces take two bytes, and 8 - 1 = 7 spare bits give the mask 0x7F. A multiple of 8 has
    // no spare bits, and the mask would cover the whole last byte.
    if (count % 8 != 0) {
      EXPECT_EQ(packed.back() & ((1u << (8 - count % 8)) - 1), 0u);
    }
    PieceBitfield back;
    ASSERT_TRUE(PieceBitfield::FromBytes(count, packed.data(), packed.size(), &back));
    for (uint32_t i = 0; i < count; ++i) EXPECT_EQ(back.Get(i), expected[i]);
    for (uint32_t i = 0; i < count; ++i) field.Set(i, true);
    EXPECT_TRUE(field.HasAll());
    PieceBitfield copy = field;
    EXPECT_TRUE(copy.HasAll());
    EXPECT_EQ(copy.Pack(), field.Pack());
  }
}
