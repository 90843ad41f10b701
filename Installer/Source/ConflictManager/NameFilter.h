// A compact set of name hashes that answers "surely absent" or "perhaps present", so that the
// lookups that usually miss (a new path, a free temporary name) skip the real table, whose nodes
// lie all over memory. It never forgets: a name removed from the real table still answers
// "perhaps", and the real table decides.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "Quorvane/Sys/Containers.h"

namespace ConflictDisk {

class NameFilter {
 public:
  // Without regard to ASCII case, as the registry and the listings compare names.
  static uint64_t Hash(std::string_view text);

  void Add(uint64_t hash);
  bool MayHold(uint64_t hash) const {
    if (bits_.empty()) return false;
    const uint64_t mask = static_cast<uint64_t>(bits_.size()) * 64 - 1;
    const uint64_t first = hash & mask;
    const uint64_t second = SecondBit(hash) & mask;
    return ((bits_[first >> 6] >> (first & 63)) & 1) != 0 && ((bits_[second >> 6] >> (second & 63)) & 1) != 0;
  }
  void Clear();

 private:
  // Each name sets two bits: the low bits of its hash, and these.
  static uint64_t SecondBit(uint64_t hash) { return (((hash >> 32) | (hash << 32)) * 0x9E3779B97F4A7C15ull) >> 20; }
  void Set(uint64_t hash);

  Quorvane::STL::Vector<uint64_t> bits_;
  // Every hash added, to spread them over a larger table as the set grows.
  Quorvane::STL::Vector<uint64_t> hashes_;
};

}  // namespace ConflictDisk
