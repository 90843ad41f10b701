// Values of up to 64 bits in bit-packed arrays, as the extended tables store them.
#pragma once

#include <cstdint>
#include <cstring>

#include "Quorvane/Sys/ByteOrder.h"
#include "Quorvane/Sys/PackedBits.h"

namespace Quorvane::Vakra {

constexpr uint64_t BytesForBits(uint64_t bits) { return bits / 8 + (bits % 8 != 0 ? 1 : 0); }

constexpr bool FitsBits(uint64_t value, uint32_t bits) { return bits >= 64 || (value >> bits) == 0; }

// A field of bits (at most 64) at position; false when it runs past the array.
inline bool ReadBitField(const Util::PackedBits& array, uint64_t position, uint32_t bits, uint64_t* value) {
  uint8_t bytes[8] = {};
  if (bits > 64 || (bits != 0 && !array.ReadBits(position, bits, bytes))) return false;
  *value = Bytes::LoadLE64(bytes);
  return true;
}

inline bool WriteBitField(Util::PackedBits& array, uint64_t position, uint32_t bits, uint64_t value) {
  if (bits > 64) return false;
  if (bits == 0) return true;
  uint8_t bytes[8];
  Bytes::StoreLE64(bytes, value);
  return array.WriteBits(position, bits, bytes);
}

// The array's first count bytes, or zeros where it has none.
inline void CopyBitsOrZero(uint8_t* out, const Util::PackedBits* array, uint64_t count) {
  const uint64_t have = array != nullptr ? array->ByteLength() : 0;
  const uint64_t copied = have < count ? have : count;
  if (copied != 0) std::memcpy(out, array->Data(), copied);
  if (count > copied) std::memset(out + copied, 0, count - copied);
}

}  // namespace Quorvane::Vakra
