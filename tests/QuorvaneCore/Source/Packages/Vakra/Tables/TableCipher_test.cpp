/*
 * Checks that the cipher works in place on four-byte words, leaves a shorter tail alone and is
 * undone by deciphering with the same key and length. One test pins the output bytes, since a
 * round trip alone would also pass if both directions changed together. The others cover lengths,
 * alignments and how the key and earlier words affect later output.
 */
#include "TableCipher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "CryptTable.h"
#include "support/TestData.h"

namespace {

using namespace Quorvane::Vakra;

TEST(TableCipher, PinnedWordsWithTheHashTableKey) {
  // Computed outside this code base from the cipher's definition.
  uint8_t block[16];
  for (int i = 0; i < 16; ++i) block[i] = static_cast<uint8_t>(i);
  EncipherWords(block, sizeof block, kHashTableKey);
  const uint8_t expected[16] = {0xbe, 0xa6, 0x81, 0xcb, 0x20, 0x42, 0x8e, 0x4f,
                                0xa4, 0x0c, 0x55, 0x79, 0xbc, 0xe0, 0x53, 0xed};
  EXPECT_EQ(std::memcmp(block, expected, 16), 0);
  DecipherWords(block, sizeof block, kHashTableKey);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(block[i], i);
}

TEST(TableCipher, EncipherThenDecipherGivesTheBytesBackAtAnyLengthAndAlignment) {
  const std::vector<uint8_t> data = QuorvaneTest::RandomBytes(4104, 1);
  for (size_t offset : {0, 1, 3}) {
    for (size_t length : {0, 3, 4, 10, 17, 4096}) {
      for (uint32_t key : {0u, 1u, kHashTableKey, kBlockTableKey, 0xFFFFFFFFu}) {
        std::vector<uint8_t> buffer(data.begin(), data.begin() + offset + length + 1);  // one guard byte
        EncipherWords(buffer.data() + offset, length, key);
        // Lengths 0 and 3 hold no whole word, so there is no changed output to look for.
        if (length >= 4) {
          EXPECT_NE(std::memcmp(buffer.data() + offset, data.data() + offset, length / 4 * 4), 0);
        }
        // Only whole words change: the trailing bytes stay as they were.
        for (size_t i = offset + length / 4 * 4; i < offset + length; ++i) EXPECT_EQ(buffer[i], data[i]);
        DecipherWords(buffer.data() + offset, length, key);
        // Compares the whole buffer, so the bytes before the offset and the guard byte must have
        // survived as well.
        EXPECT_EQ(std::memcmp(buffer.data(), data.data(), buffer.size()), 0) << offset << " " << length << " " << key;
      }
    }
  }
}

TEST(TableCipher, TenByteBlockIsTwoWords) {
  uint8_t block[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // 10 / 4 is 2, so bytes 8 and 9 stay as they were and the first eight must match an eight-byte
  // block deciphered alone.
  DecipherWords(block, sizeof block, 0x12345678);
  EXPECT_EQ(block[8], 9);
  EXPECT_EQ(block[9], 10);
  uint8_t prefix[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  DecipherWords(prefix, sizeof prefix, 0x12345678);
  EXPECT_EQ(std::memcmp(block, prefix, 8), 0);
}

TEST(TableCipher, KeyAndEveryEarlierWordChangeTheOutput) {
  std::vector<uint8_t> a(64, 0x5A);
  std::vector<uint8_t> b = a;
  std::vector<uint8_t> c = a;
  b[0] ^= 1;  // a different first plain word changes every later word too
  // a and b share key 7 but differ in one bit of the first byte; a and c share the data but not
  // the key.
  EncipherWords(a.data(), a.size(), 7);
  EncipherWords(b.data(), b.size(), 7);
  EncipherWords(c.data(), c.size(), 8);
  for (size_t word = 0; word < 16; ++word) {
    EXPECT_NE(std::memcmp(&a[word * 4], &b[word * 4], 4), 0) << word;
    EXPECT_NE(std::memcmp(&a[word * 4], &c[word * 4], 4), 0) << word;
  }
}

}  // namespace
