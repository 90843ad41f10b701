// A flag per piece (a peer's pieces, the store's lists): one byte per entry, 0 or 1, with the
// count of entries that are 0 kept up to date. Storage holds whole groups of 8 entries and 8
// more, the spare entries always 0, so Pack reads whole groups.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Quorvane/Sys/Containers.h"

namespace Downloader {

class PieceBitfield {
 public:
  PieceBitfield() : PieceBitfield(0) {}
  // count entries, all 0.
  explicit PieceBitfield(uint32_t count);

  // From the payload of a bitfield message: 8 entries per byte, most significant bit first;
  // bytes beyond the count and the spare bits of the last byte are ignored. False when the bytes
  // hold fewer than count entries.
  static bool FromBytes(uint32_t count, const uint8_t* bytes, size_t size, PieceBitfield* out);

  uint32_t Count() const { return count_; }
  // False for an index at or beyond the count.
  bool Get(uint32_t index) const { return index < count_ && entries_[index] != 0; }
  // An index at or beyond the count changes nothing.
  void Set(uint32_t index, bool value);
  bool HasAll() const { return missing_ == 0; }
  uint32_t MissingCount() const { return missing_; }
  uint32_t CountSet() const { return count_ - missing_; }
  // 8 entries per byte, most significant bit first: (count + 7) / 8 bytes.
  Quorvane::STL::Vector<uint8_t> Pack() const;
  // One byte per entry, followed by the zero spare entries.
  const uint8_t* Entries() const { return entries_.data(); }

 private:
  Quorvane::STL::Vector<uint8_t> entries_;
  uint32_t count_ = 0;
  uint32_t missing_ = 0;
};

}  // namespace Downloader
