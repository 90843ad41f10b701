/*
 * Makes repeatable byte sequences of three kinds: random, text-like and record-like. Each function
 * starts a Generator of its own from the seed, so equal arguments give equal bytes whatever ran
 * before.
 */
#include "support/TestData.h"

#include <cstring>

namespace QuorvaneTest {

namespace {

struct Generator {
  uint64_t state;
  uint64_t Next() {
    state += 0x9E3779B97F4A7C15ull;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // n must not be 0.
  size_t Below(size_t n) { return static_cast<size_t>(Next() % n); }
};

}  // namespace

std::vector<uint8_t> RandomBytes(size_t size, uint64_t seed) {
  Generator g{seed};
  std::vector<uint8_t> out(size);
  for (auto& b : out) b = static_cast<uint8_t>(g.Next() >> 56);
  return out;
}

std::vector<uint8_t> TextBytes(size_t size, uint64_t seed) {
  static const char* const kWords[] = {
      "the",    "sword",  "of",     "a",      "ancient", "keep",  "north",  "gate",   "and",    "to",
      "goblin", "quest",  "reward", "gold",   "level",   "spell", "mana",   "shield", "dragon", "river",
      "is",     "under",  "stone",  "bridge", "village", "night", "player", "guild",  "armor",  "potion",
  };
  Generator g{seed};
  std::vector<uint8_t> out;
  out.reserve(size + 16);
  while (out.size() < size) {
    const char* word = kWords[g.Below(sizeof kWords / sizeof kWords[0])];
    out.insert(out.end(), word, word + std::strlen(word));
    const size_t r = g.Below(20);
    // Of 20 equal draws one gives a line break, one a comma and one a full stop with a space after
    // it; the other 17 give a space.
    out.push_back(r == 0 ? '\n' : r == 1 ? ',' : r == 2 ? '.' : ' ');
    if (r == 2) out.push_back(' ');
  }
  // Cuts the overshoot, possibly in the middle of a word.
  out.resize(size);
  return out;
}

std::vector<uint8_t> StructuredBytes(size_t size, uint64_t seed) {
  Generator g{seed};
  std::vector<uint8_t> out;
  out.reserve(size + 64);
  while (out.size() < size) {
    const char header[] = "REC1";
    // Stops at 4 to leave out the literal's closing zero.
    out.insert(out.end(), header, header + 4);
    for (int field = 0; field < 6; ++field) {
      const uint32_t value = static_cast<uint32_t>(g.Below(field < 3 ? 256 : 100000));
      // Low byte first: 300 is written as 2C 01 00 00. The first three fields stay below 256, so
      // their upper three bytes are zero.
      for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(value >> (8 * k)));
    }
    // Between 0 and 39 zero bytes, so a record takes 28 to 67.
    out.insert(out.end(), g.Below(40), 0);
  }
  out.resize(size);
  return out;
}

}  // namespace QuorvaneTest
