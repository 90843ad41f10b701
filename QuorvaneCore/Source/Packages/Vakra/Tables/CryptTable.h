// The crypt table and the fixed 32-bit constants that the archive name hash and the table cipher
// rest on. They are a property of our archive format: change one and no archive written before
// can be read. The values are drawn at compile time from a SplitMix64 generator seeded below.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace Quorvane::Vakra {

inline constexpr size_t kCryptTableSize = 1280;  // five rows of 256, one per hash type
inline constexpr size_t kCryptConstantCount = 5;

namespace CryptTableDetail {

inline constexpr uint64_t kSeed = 0x6A3D91F04C27B58Eull;

struct Values {
  std::array<uint32_t, kCryptTableSize> table{};
  std::array<uint32_t, kCryptConstantCount> constants{};
};

// Draws the table words first and the constants after them, each the high half of one SplitMix64
// output; zero and any value already drawn are skipped, so every word of the format is distinct.
consteval Values Generate() {
  constexpr size_t kSetSize = 4096;  // open addressing over more than three times the values
  std::array<uint32_t, kSetSize> seen{};
  uint64_t state = kSeed;
  auto draw = [&]() -> uint32_t {
    for (;;) {
      state += 0x9E3779B97F4A7C15ull;
      uint64_t z = state;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      z ^= z >> 31;
      const auto value = static_cast<uint32_t>(z >> 32);
      if (value == 0) continue;
      size_t slot = value & (kSetSize - 1);
      bool repeated = false;
      while (seen[slot] != 0) {
        if (seen[slot] == value) {
          repeated = true;
          break;
        }
        slot = (slot + 1) & (kSetSize - 1);
      }
      if (repeated) continue;
      seen[slot] = value;
      return value;
    }
  };
  Values values;
  for (auto& word : values.table) word = draw();
  for (auto& word : values.constants) word = draw();
  return values;
}

inline constexpr Values kValues = Generate();

}  // namespace CryptTableDetail

inline constexpr const std::array<uint32_t, kCryptTableSize>& kCryptTable = CryptTableDetail::kValues.table;

// The five constants, in the order the format lists them.
inline constexpr uint32_t kHashInitialFirstState = CryptTableDetail::kValues.constants[0];
inline constexpr uint32_t kInitialSecondState = CryptTableDetail::kValues.constants[1];  // name hash and cipher
inline constexpr uint32_t kKeyScheduleAddend = CryptTableDetail::kValues.constants[2];
inline constexpr uint32_t kHashTableKey = CryptTableDetail::kValues.constants[3];   // hash table and HET table
inline constexpr uint32_t kBlockTableKey = CryptTableDetail::kValues.constants[4];  // block table and BET table

}  // namespace Quorvane::Vakra
