/*
 * Records which bytes of unfinished blocks were written and reports when a block becomes whole.
 * Add merges each new interval into the block's list and drops the list on completion, so the map
 * holds unfinished blocks only.
 */
#include "PartialBlockTracker.h"

#include <algorithm>

namespace Quorvane::Storage {

PartialBlockTracker::PartialBlockTracker(uint64_t dataSize, int32_t blockSize)
    : lastBlockLength_(static_cast<uint32_t>(dataSize % static_cast<uint64_t>(blockSize))),
      blockSize_(blockSize),
      blockCount_(dataSize / static_cast<uint64_t>(blockSize) + (dataSize % static_cast<uint64_t>(blockSize) != 0)) {}

uint32_t PartialBlockTracker::ExpectedLength(uint64_t block) const {
  // For 250 bytes in blocks of 100, block 2 is the last and expects 50 bytes.
  if (block + 1 == blockCount_ && lastBlockLength_ != 0) return lastBlockLength_;
  return static_cast<uint32_t>(blockSize_);
}

bool PartialBlockTracker::Add(uint64_t block, uint32_t from, uint32_t to) {
  const uint32_t expected = ExpectedLength(block);
  // Bytes beyond the block's end are cut off, otherwise a short last block could never compare
  // equal to its expected length.
  to = std::min(to, expected);
  if (from >= to) return false;
  if (from == 0 && to == expected) {
    blocks_.erase(block);
    return true;
  }
  Intervals& intervals = blocks_[block];
  // Merge [from, to) with every interval it overlaps or touches.
  Intervals merged;
  merged.reserve(intervals.size() + 1);
  bool placed = false;
  for (const auto& interval : intervals) {
    if (interval.second < from) {
      merged.push_back(interval);
    } else if (interval.first > to) {
      if (!placed) merged.emplace_back(from, to), placed = true;
      merged.push_back(interval);
    } else {
      // Adding [10, 20) to [0, 10) and [20, 30) grows to [0, 20), then to [0, 30), since touching
      // intervals join too.
      from = std::min(from, interval.first);
      to = std::max(to, interval.second);
    }
  }
  if (!placed) merged.emplace_back(from, to);
  std::sort(merged.begin(), merged.end());
  if (merged.size() == 1 && merged[0].first == 0 && merged[0].second == expected) {
    blocks_.erase(block);
    return true;
  }
  intervals.swap(merged);
  return false;
}

const PartialBlockTracker::Intervals* PartialBlockTracker::Find(uint64_t block) const {
  auto found = blocks_.find(block);
  return found == blocks_.end() ? nullptr : &found->second;
}

void PartialBlockTracker::Forget(uint64_t block) { blocks_.erase(block); }

}  // namespace Quorvane::Storage
