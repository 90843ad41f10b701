/*
 * Hashes names eight bytes at a time without regard to ASCII case, and keeps two bits per hash in
 * a table whose size is a power of two. Add records each hash before touching the bits, so a
 * larger table can be refilled from hashes_ alone. Clear must empty both, or the next rebuild
 * would bring old names back.
 */
#include "NameFilter.h"

#include <cstring>

namespace ConflictDisk {

namespace {

// At least this many bits per name keeps false "perhaps" answers near a few in a hundred.
constexpr size_t kBitsPerName = 16;

// The eight bytes with ASCII capitals made small, all at once.
uint64_t FoldWord(uint64_t word) {
  // Masking to seven bits keeps each sum inside its own byte. 'A' is 0x41: plus 0x3F it gives
  // 0x80, plus 0x25 only 0x66, so its top bit is marked. Shifted right by two, that bit is 0x20,
  // which makes 0x61, 'a'. Bytes from 0x80 up are left alone.
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  const uint64_t low = word & (0x7F * kOnes);
  const uint64_t fromA = low + (0x80 - 'A') * kOnes;
  const uint64_t pastZ = low + (0x80 - 'Z' - 1) * kOnes;
  const uint64_t capitals = fromA & ~pastZ & ~word & (0x80 * kOnes);
  return word | (capitals >> 2);
}

uint64_t MixWord(uint64_t hash, uint64_t word) {
  hash = (hash ^ FoldWord(word)) * 0xFF51AFD7ED558CCDull;
  return hash ^ (hash >> 32);
}

}  // namespace

uint64_t NameFilter::Hash(std::string_view text) {
  uint64_t hash = 0x9E3779B97F4A7C15ull ^ text.size();
  size_t at = 0;
  for (; at + 8 <= text.size(); at += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + at, 8);
    hash = MixWord(hash, word);
  }
  if (at < text.size()) {
    uint64_t word = 0;
    std::memcpy(&word, text.data() + at, text.size() - at);
    hash = MixWord(hash, word);
  }
  hash ^= hash >> 33;
  hash *= 0xC4CEB9FE1A85EC53ull;
  hash ^= hash >> 33;
  return hash;
}

// Needs a table that is not empty, since the mask comes from its size; Add sees to that.
void NameFilter::Set(uint64_t hash) {
  const uint64_t mask = static_cast<uint64_t>(bits_.size()) * 64 - 1;
  const uint64_t first = hash & mask;
  const uint64_t second = SecondBit(hash) & mask;
  bits_[first >> 6] |= uint64_t{1} << (first & 63);
  bits_[second >> 6] |= uint64_t{1} << (second & 63);
}

void NameFilter::Add(uint64_t hash) {
  hashes_.push_back(hash);
  // Rebuilds once names have fewer than eight bits each: the 129th name outgrows 1024 bits, and
  // doubling until there are sixteen per name gives 4096.
  if (hashes_.size() * kBitsPerName / 2 > bits_.size() * 64) {
    size_t words = bits_.empty() ? 16 : bits_.size();
    while (words * 64 < hashes_.size() * kBitsPerName) words *= 2;
    bits_.assign(words, 0);
    for (const uint64_t each : hashes_) Set(each);
    return;
  }
  Set(hash);
}

void NameFilter::Clear() {
  bits_.clear();
  hashes_.clear();
}

}  // namespace ConflictDisk
