/*
 * Owns one zero-filled byte block sized in bits; Allocate replaces the block, a move hands it over
 * and empties the source, and destruction frees it.
 */
#include "Quorvane/Sys/BitBuffer.h"

#include "Quorvane/Sys/Memory.h"
#include "Buffer/BitBytes.h"

namespace Quorvane::Util {

BitBuffer::BitBuffer(uint64_t bitCount) { Allocate(bitCount); }

BitBuffer::~BitBuffer() { Memory::Free(data_); }

BitBuffer::BitBuffer(BitBuffer&& other) noexcept : data_(other.data_), byteLength_(other.byteLength_) {
  other.data_ = nullptr;
  other.byteLength_ = 0;
}

BitBuffer& BitBuffer::operator=(BitBuffer&& other) noexcept {
  if (this != &other) {
    Memory::Free(data_);
    data_ = other.data_;
    byteLength_ = other.byteLength_;
    other.data_ = nullptr;
    other.byteLength_ = 0;
  }
  return *this;
}

// The length is rounded up to whole bytes, so 9 bits take 2. The former block is freed first: its
// bits are not carried over, and pointers to it dangle.
uint8_t* BitBuffer::Allocate(uint64_t bitCount) {
  const size_t length = Detail::BytesForBits(bitCount);
  Memory::Free(data_);
  data_ = static_cast<uint8_t*>(
      Memory::Allocate(length, Memory::kZeroFill, Memory::kCoreTagFile, Memory::kIOStackTagLine, ""));
  byteLength_ = length;
  return data_;
}

}  // namespace Quorvane::Util
