// The region allocator: alignment, requests larger than a block, and copies that stay intact
// while later blocks are added.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Quorvane/Sys/Arena.h"

TEST(Arena, BlocksAreAlignedAndNeverOverlap) {
  Quorvane::Memory::Arena arena(1024);
  struct Piece {
    unsigned char* at;
    size_t size;
    unsigned char fill;
  };
  std::vector<Piece> pieces;
  // Odd sizes between aligned ones, and one far larger than any block so far.
  const size_t sizes[] = {1, 3, 16, 7, 1000, 5000, 1, 3 << 20, 33, 2};
  for (int round = 0; round < 10; ++round) {
    for (size_t size : sizes) {
      const size_t alignment = size % 2 == 0 ? alignof(std::max_align_t) : 1;
      auto* at = static_cast<unsigned char*>(arena.Allocate(size, alignment));
      ASSERT_EQ(reinterpret_cast<uintptr_t>(at) % alignment, 0u);
      const auto fill = static_cast<unsigned char>(pieces.size());
      std::memset(at, fill, size);
      pieces.push_back({at, size, fill});
    }
  }
  for (const Piece& piece : pieces) {
    for (size_t i = 0; i < piece.size; i += 97) ASSERT_EQ(piece.at[i], piece.fill);
    ASSERT_EQ(piece.at[piece.size - 1], piece.fill);
  }
  EXPECT_GE(arena.Reserved(), size_t{10} * (3 << 20));
}

TEST(Arena, StoredTextsEndInANul) {
  Quorvane::Memory::Arena arena;
  std::vector<std::string_view> kept;
  for (int i = 0; i < 20000; ++i) kept.push_back(arena.Store("text " + std::to_string(i)));
  kept.push_back(arena.Store(""));
  for (int i = 0; i < 20000; ++i) {
    ASSERT_EQ(kept[static_cast<size_t>(i)], "text " + std::to_string(i));
    ASSERT_EQ(kept[static_cast<size_t>(i)].data()[kept[static_cast<size_t>(i)].size()], '\0');
  }
  EXPECT_EQ(kept.back().size(), 0u);
  EXPECT_EQ(kept.back().data()[0], '\0');
}
