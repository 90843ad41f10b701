// An array of bit fields packed least significant bit first: bit i is bit (i & 7) of byte i >> 3.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Quorvane::Util {

class PackedBits {
 public:
  // (bitCount + 7) / 8 bytes, each set to fill.
  PackedBits(uint64_t bitCount, uint8_t fill);
  ~PackedBits();
  PackedBits(const PackedBits&) = delete;
  PackedBits& operator=(const PackedBits&) = delete;
  PackedBits(PackedBits&& other) noexcept;
  PackedBits& operator=(PackedBits&& other) noexcept;

  // Copies count bits starting at position into destination, packed from its byte 0 least
  // significant bit first; bits of the last byte above the count come out zero. False, writing
  // nothing, when the range runs past the array.
  bool ReadBits(uint64_t position, uint64_t count, void* destination) const;
  // Writes count bits from source (packed the same way) at position; bits of the last source
  // byte above the count are ignored. False, changing nothing, when the range runs past the array.
  bool WriteBits(uint64_t position, uint64_t count, const void* source);

  uint8_t* Data() { return data_; }
  const uint8_t* Data() const { return data_; }
  uint64_t BitCount() const { return bitCount_; }
  size_t ByteLength() const;

 private:
  bool InRange(uint64_t position, uint64_t count) const;

  uint8_t* data_;
  uint64_t bitCount_;
};

}  // namespace Quorvane::Util
