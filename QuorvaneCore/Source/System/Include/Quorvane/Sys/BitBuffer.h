// A zero-filled bitmap owned by its holder; its users read and set bits on the bytes directly.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Quorvane::Util {

class BitBuffer {
 public:
  BitBuffer() = default;
  explicit BitBuffer(uint64_t bitCount);
  ~BitBuffer();
  BitBuffer(const BitBuffer&) = delete;
  BitBuffer& operator=(const BitBuffer&) = delete;
  BitBuffer(BitBuffer&& other) noexcept;
  BitBuffer& operator=(BitBuffer&& other) noexcept;

  // (bitCount + 7) / 8 zero bytes, replacing any earlier block; returns the bytes.
  uint8_t* Allocate(uint64_t bitCount);

  uint8_t* Data() { return data_; }
  const uint8_t* Data() const { return data_; }
  size_t ByteLength() const { return byteLength_; }

 private:
  uint8_t* data_ = nullptr;
  size_t byteLength_ = 0;
};

}  // namespace Quorvane::Util
