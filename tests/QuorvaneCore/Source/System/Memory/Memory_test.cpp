/*
 * Checks the core allocator through its different entry points: zeroed and plain blocks, growing,
 * copying, filling and the adapter for standard containers. Blocks are written and read back at
 * their last old byte, where a short copy would show. Impossible sizes separate the one call that
 * returns null from those that end the process, which are run as death tests.
 */
#include "Quorvane/Sys/Memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "Quorvane/Sys/Allocator_STL.h"

namespace Memory = Quorvane::Memory;

TEST(Memory, ZeroFilledAndPlainBlocks) {
  auto* zeroed = static_cast<unsigned char*>(Memory::Allocate(100, 1, __FILE__, __LINE__, ""));
  for (int i = 0; i < 100; ++i) EXPECT_EQ(zeroed[i], 0) << i;
  Memory::Free(zeroed);

  void* plain = Memory::AllocateTagged(100, 2, __FILE__, __LINE__, "");
  EXPECT_NE(plain, nullptr);
  Memory::FreeTagged(plain, 0, __FILE__, __LINE__, "");

  // Seven elements of nine bytes make 63, so index 62 is the last zeroed byte; it is checked again
  // after growing.
  auto* counted = static_cast<unsigned char*>(Memory::CallocWithLocation(7, 9, __FILE__, __LINE__));
  for (int i = 0; i < 63; ++i) EXPECT_EQ(counted[i], 0);
  counted = static_cast<unsigned char*>(Memory::ReallocWithLocation(counted, 4096, __FILE__, __LINE__));
  EXPECT_EQ(counted[62], 0);
  Memory::FreeWithLocation(counted, __FILE__, __LINE__);

  // A request for zero bytes still gives a real pointer, so null is left to mean failure. All four
  // blocks exist together before the loop frees them, whichever call made them.
  for (void* empty : {Memory::Allocate(0, 0, __FILE__, __LINE__, ""), Memory::CallocWithLocation(0, 16, __FILE__, __LINE__),
                      Memory::MallocWithLocation(0, __FILE__, __LINE__), Memory::AllocateBytes(0)}) {
    EXPECT_NE(empty, nullptr);
    Memory::Free(empty);
  }
  // Growing does not zero the new part, but keeps the old bytes.
  auto* grown = static_cast<unsigned char*>(Memory::Reallocate(nullptr, 8, 1, __FILE__, __LINE__, ""));
  Memory::Fill(grown, 8, 0x5A);
  // The old pointer is replaced at once, since growing from 8 bytes to 1 MiB may move the block.
  grown = static_cast<unsigned char*>(Memory::ReallocateTagged(grown, 1 << 20, 1, __FILE__, __LINE__, ""));
  EXPECT_EQ(grown[7], 0x5A);
  Memory::FreeTagged(grown, 0, __FILE__, __LINE__, "");
  // Releasing null counts as success.
  EXPECT_TRUE(Memory::FreeBool(nullptr));
  Memory::Free(nullptr);
}

TEST(Memory, CopyHandlesOverlapBothWays) {
  struct Case {
    int destinationOffset;
    int sourceOffset;
  };
  // Ten bytes are copied one place up, one place down, and between ranges that do not touch: 0 to
  // 9 and 12 to 21.
  for (Case c : {Case{1, 0}, Case{0, 1}, Case{0, 12}, Case{12, 0}}) {
    char buffer[32];
    for (int i = 0; i < 32; ++i) buffer[i] = static_cast<char>('a' + i % 26);
    char expected[32];
    std::memcpy(expected, buffer, sizeof buffer);
    // The library's memmove on a second array supplies the expected result. All 32 bytes are
    // compared later, so a write outside the ten is noticed too.
    std::memmove(expected + c.destinationOffset, expected + c.sourceOffset, 10);
    EXPECT_EQ(Memory::Copy(buffer + c.destinationOffset, buffer + c.sourceOffset, 10), buffer + c.destinationOffset);
    EXPECT_EQ(std::memcmp(buffer, expected, sizeof buffer), 0) << c.destinationOffset << "<-" << c.sourceOffset;
  }
}

TEST(Memory, FillUsesLowByteAndCountBeforeValue) {
  unsigned char buffer[6] = {1, 1, 1, 1, 1, 1};
  // The count comes before the value, unlike in memset. Of 0x1FF only the low byte 0xFF is used,
  // and the last two bytes stay 1.
  Memory::Fill(buffer, 4, 0x1FF);
  EXPECT_EQ(std::vector<unsigned char>(buffer, buffer + 6), (std::vector<unsigned char>{0xFF, 0xFF, 0xFF, 0xFF, 1, 1}));
}

TEST(Memory, StandardContainersGoThroughTheAllocator) {
  std::vector<int, Memory::AllocSTL<int>> values;
  for (int i = 0; i < 1000; ++i) values.push_back(i);
  EXPECT_EQ(values[999], 999);
  Memory::ScopedBuffer holder(64);
  EXPECT_NE(holder.Get(), nullptr);
}

TEST(Memory, UncheckedAllocationReportsExhaustion) {
  // Half the address range can never be granted, and this call reports that with null.
  EXPECT_EQ(Memory::AllocateUnchecked(std::numeric_limits<size_t>::max() / 2), nullptr);
  void* block = Memory::AllocateUnchecked(32);
  ASSERT_NE(block, nullptr);
  Memory::Free(block);
}

TEST(MemoryDeathTest, ExhaustionEndsTheProcess) {
  EXPECT_DEATH(Memory::ReallocWithLocation(nullptr, std::numeric_limits<size_t>::max() / 2, __FILE__, __LINE__),
               "Out of memory");
  // The product of count and size does not fit a size_t, so this must end the process instead of
  // handing out a smaller block.
  EXPECT_DEATH(Memory::CallocWithLocation(std::numeric_limits<size_t>::max() / 2, 4, __FILE__, __LINE__),
               "Out of memory");
  EXPECT_DEATH(Memory::Allocate(std::numeric_limits<size_t>::max() / 2, 1, __FILE__, __LINE__, ""), "Out of memory");
  // A container asking for more elements than a size can count ends the same way.
  EXPECT_DEATH(Memory::AllocSTL<uint64_t>().allocate(std::numeric_limits<size_t>::max() / 4), "Out of memory");
}
