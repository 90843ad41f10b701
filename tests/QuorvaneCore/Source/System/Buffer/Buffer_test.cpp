/*
 * Checks a resizable array that keeps its elements inside itself until they outgrow a fixed
 * capacity, an array of packed bits, and a zero-filled bit map. The array tests move the size back
 * and forth across the capacity and watch both where the data lives and what survives the move.
 * The packed bits are first compared with bytes worked out by hand, then with a plain model that
 * handles one bit at a time. Bits count from the lowest bit of each byte upward, in the packed
 * array as well as in the source and result bytes.
 */
#include "Quorvane/Sys/Buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Quorvane/Sys/BitBuffer.h"
#include "Quorvane/Sys/PackedBits.h"

using Quorvane::Util::BitBuffer;
using Quorvane::Util::Buffer;
using Quorvane::Util::PackedBits;

TEST(Buffer, InlineUntilTheStorageIsOutgrown) {
  Buffer<1024, char> fits(1024);
  EXPECT_TRUE(fits.UsesInlineStorage());
  EXPECT_EQ(fits.Size(), 1024u);

  // One element over the capacity of 1024 is enough to move the data to the heap.
  Buffer<1024, char> heap(1025);
  EXPECT_FALSE(heap.UsesInlineStorage());
  // The repeating alphabet makes a lost or shifted byte visible: index 1024 must hold 'a' + 10,
  // which is 'k', because 1024 = 39 * 26 + 10.
  for (int i = 0; i < 1025; ++i) heap[i] = static_cast<char>('a' + i % 26);
  const char* block = heap.Data();
  heap.Resize(1025);
  EXPECT_EQ(heap.Data(), block);  // same size: no reallocation
  heap.Resize(3000);
  EXPECT_EQ(heap.Size(), 3000u);
  EXPECT_EQ(std::string(heap.Data(), 5), "abcde");
  EXPECT_EQ(heap[1024], 'a' + 1024 % 26);
  heap.Resize(10);  // back inside: the leading bytes come along and the block is released
  EXPECT_TRUE(heap.UsesInlineStorage());
  EXPECT_EQ(std::string(heap.Data(), 10), "abcdefghij");
  heap.Resize(2000);
  EXPECT_FALSE(heap.UsesInlineStorage());
  EXPECT_EQ(std::string(heap.Data(), 10), "abcdefghij");

  Buffer<4096, unsigned char> defaulted;
  EXPECT_EQ(defaulted.Size(), 4096u);
  EXPECT_TRUE(defaulted.UsesInlineStorage());

  // A 16-byte element shows that sizes count elements, not bytes: growing from 1 to 4 must carry
  // both fields of slot 0 along.
  struct Slot {
    uint64_t offset;
    uint64_t tag;
  };
  Buffer<1, Slot> slots;
  EXPECT_EQ(slots.Size(), 1u);
  slots[0] = {7, 8};
  slots.Resize(4);
  EXPECT_EQ(slots[0].tag, 8u);
  slots[3] = {1, 2};
  EXPECT_EQ(slots[3].offset, 1u);
}

// With a capacity of 0 there is no inline storage, so size 0 means a null data pointer and any
// other size lives on the heap.
TEST(Buffer, HeapOnlyBuffers) {
  Buffer<0, unsigned char> empty;
  EXPECT_EQ(empty.Size(), 0u);
  EXPECT_EQ(empty.Data(), nullptr);
  empty.Resize(5);
  std::memcpy(empty.Data(), "hello", 5);
  empty.Resize(3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(empty.Data()), 3), "hel");
  empty.Resize(0);
  EXPECT_EQ(empty.Data(), nullptr);
  EXPECT_EQ(empty.Size(), 0u);

  Buffer<0, uint16_t> none(0);
  EXPECT_EQ(none.Data(), nullptr);
  Buffer<0, uint16_t> words(3);
  words[2] = 0xBEEF;
  EXPECT_EQ(words[2], 0xBEEF);
}

// The size after Assign includes the terminator: 400 characters give 401 elements, over the
// capacity of 300, while "short" gives 6 and fits inline again.
TEST(Buffer, AssignHoldsTheWholeString) {
  const std::string longText(400, 'x');
  Buffer<300, char> path;
  path.Assign(longText.c_str());
  EXPECT_EQ(path.Size(), 401u);
  EXPECT_FALSE(path.UsesInlineStorage());
  EXPECT_EQ(std::string(path.Data()), longText);
  path.Assign("short");  // a held heap block is released first
  EXPECT_TRUE(path.UsesInlineStorage());
  EXPECT_EQ(path.Size(), 6u);
  EXPECT_STREQ(path.Data(), "short");
  // Null is taken as an empty string, so one element remains for the terminator and Data() can
  // still be read as text.
  path.Assign(nullptr);
  EXPECT_EQ(path.Size(), 1u);
  EXPECT_STREQ(path.Data(), "");
}

TEST(PackedBits, PublishedCase) {
  PackedBits bits(20, 0xFF);
  EXPECT_EQ(bits.ByteLength(), 3u);
  const uint8_t value = 0b10110;
  EXPECT_TRUE(bits.WriteBits(6, 5, &value));
  // Bits 6 to 10 hold 0b10110; all others stay 1.
  EXPECT_EQ(bits.Data()[0], 0b10111111);
  // The value straddles a byte border: its low two bits (10) fill bits 6 and 7 of byte 0, and the
  // other three (101) become bits 0 to 2 of byte 1.
  EXPECT_EQ(bits.Data()[1], 0b11111101);
  EXPECT_EQ(bits.Data()[2], 0xFF);
  // The starting value has bits 5 and 7 set, so the equality below also proves that the read
  // clears the bits above the count.
  uint8_t read = 0xAA;
  EXPECT_TRUE(bits.ReadBits(6, 5, &read));
  EXPECT_EQ(read, value);

  const uint8_t before[3] = {bits.Data()[0], bits.Data()[1], bits.Data()[2]};
  // 16 + 5 = 21 passes the 20-bit length, though the three bytes would have room for 24 bits.
  EXPECT_FALSE(bits.WriteBits(16, 5, &value));
  // UINT64_MAX + 2 wraps round to 1, so a range check that simply adds the two would let this
  // through.
  EXPECT_FALSE(bits.WriteBits(UINT64_MAX, 2, &value));
  EXPECT_FALSE(bits.ReadBits(16, 5, &read));
  EXPECT_EQ(std::memcmp(before, bits.Data(), 3), 0);

  // Stray bits above the count in the last source byte stay out of the neighbours.
  const uint8_t dirty = 0xE0 | 0b00011;
  EXPECT_TRUE(bits.WriteBits(0, 5, &dirty));
  // Only the low five bits (00011) are taken from the source; bits 5 to 7 keep their earlier 101.
  EXPECT_EQ(bits.Data()[0], 0b10100011);
}

namespace {

// Bit i lives in byte i / 8 at place i % 8, so bit 10 is bit 2 of byte 1.
bool GetBit(const std::vector<uint8_t>& bytes, uint64_t i) { return (bytes[i >> 3] >> (i & 7)) & 1; }
void SetBit(std::vector<uint8_t>& bytes, uint64_t i, bool on) {
  bytes[i >> 3] = static_cast<uint8_t>((bytes[i >> 3] & ~(1u << (i & 7))) | (unsigned{on} << (i & 7)));
}

}  // namespace

// Every position and length against a bit-at-a-time model; the arrays are exactly as long as
// their bytes, so ASan reports any read or write past them.
TEST(PackedBits, MatchesABitByBitModel) {
  // The fixed seed repeats the same values on each run, so a failure can be reproduced.
  std::mt19937 random(106);
  for (uint64_t bitCount : {1u, 7u, 8u, 9u, 16u, 20u, 64u, 77u}) {
    PackedBits bits(bitCount, 0);
    std::vector<uint8_t> model(bits.ByteLength(), 0);
    for (uint8_t& b : model) b = static_cast<uint8_t>(random());
    // The unused bits after bitCount are random too, and comparing whole bytes shows that no write
    // disturbs them.
    std::memcpy(bits.Data(), model.data(), model.size());
    for (uint64_t position = 0; position <= bitCount; ++position) {
      for (uint64_t count = 0; position + count <= bitCount; ++count) {
        std::vector<uint8_t> source(count / 8 + 1);
        for (uint8_t& b : source) b = static_cast<uint8_t>(random());
        ASSERT_TRUE(bits.WriteBits(position, count, source.data()));
        for (uint64_t i = 0; i < count; ++i) SetBit(model, position + i, GetBit(source, i));
        ASSERT_EQ(std::vector<uint8_t>(bits.Data(), bits.Data() + bits.ByteLength()), model)
            << "write " << position << "+" << count << " of " << bitCount;

        const uint64_t readPosition = random() % (bitCount + 1);
        const uint64_t readCount = random() % (bitCount - readPosition + 1);
        // The 0xCC filling shows that a read leaves bytes beyond its last one untouched.
        std::vector<uint8_t> read(readCount / 8 + 1, 0xCC), expected(readCount / 8 + 1, 0xCC);
        // A partly filled last byte must come back with zeros above its bits: for 11 bits, byte 1
        // holds three bits and five zeros. For 16 bits, byte 2 stays 0xCC.
        if (readCount % 8) expected[readCount / 8] = 0;
        for (uint64_t i = 0; i < readCount; ++i) SetBit(expected, i, GetBit(model, readPosition + i));
        ASSERT_TRUE(bits.ReadBits(readPosition, readCount, read.data()));
        ASSERT_EQ(read, expected) << "read " << readPosition << "+" << readCount << " of " << bitCount;
      }
    }
  }
}

// Bits round up to whole bytes: 9 bits need 2 bytes, and 0 bits need none.
TEST(BitBuffer, ZeroedBytesForTheBits) {
  struct Case {
    uint64_t bits;
    size_t bytes;
  };
  for (Case c : {Case{0, 0}, Case{1, 1}, Case{8, 1}, Case{9, 2}, Case{1000, 125}}) {
    BitBuffer map(c.bits);
    EXPECT_EQ(map.ByteLength(), c.bytes) << c.bits;
    for (size_t i = 0; i < c.bytes; ++i) EXPECT_EQ(map.Data()[i], 0);
  }
  BitBuffer map;
  EXPECT_EQ(map.Data(), nullptr);
  uint8_t* bytes = map.Allocate(12);
  bytes[1] = 0xFF;
  EXPECT_EQ(map.Allocate(12)[1], 0);  // a new zeroed block replaces the old one
  // Moving hands over the two bytes that 12 bits take and leaves the source without a block.
  BitBuffer moved(std::move(map));
  EXPECT_EQ(moved.ByteLength(), 2u);
  EXPECT_EQ(map.Data(), nullptr);
}
