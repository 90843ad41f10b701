// Which bytes of partly written blocks a partial file holds: written intervals per block, so a
// block counts as present only when every one of its bytes was written (writing the same bytes
// twice does not complete it).
#pragma once

#include <cstdint>
#include <utility>

#include "Quorvane/Sys/Containers.h"

namespace Quorvane::Storage {

class PartialBlockTracker {
 public:
  // Sorted, disjoint, non-touching [from, to) byte intervals within one block.
  using Intervals = STL::Vector<std::pair<uint32_t, uint32_t>>;

  PartialBlockTracker(uint64_t dataSize, int32_t blockSize);

  // Adds [from, to) of the block; true when the block is now complete (its entry is dropped).
  bool Add(uint64_t block, uint32_t from, uint32_t to);
  // The intervals written so far, null when the block has none.
  const Intervals* Find(uint64_t block) const;
  void Forget(uint64_t block);
  bool Empty() const { return blocks_.empty(); }

 private:
  uint32_t ExpectedLength(uint64_t block) const;

  uint32_t lastBlockLength_;  // 0 when the size is a multiple of the block size
  int32_t blockSize_;
  uint64_t blockCount_;
  STL::Map<uint64_t, Intervals> blocks_;
};

}  // namespace Quorvane::Storage
