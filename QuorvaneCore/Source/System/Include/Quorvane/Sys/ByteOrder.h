// Little- and big-endian loads and stores at any alignment.
#pragma once

#include <cstdint>
#include <cstring>

namespace Quorvane::Bytes {

// Converts between integers and byte sequences of a fixed order by shifting single bytes, so the
// result does not depend on the host's own byte order. The 16- and 32-bit functions go through a
// local array with memcpy, which permits any alignment; the 64-bit ones are built from two 32-bit
// calls. Callers must provide the full width in bytes, as no length is checked.
inline uint16_t LoadLE16(const void* p) {
  uint8_t b[2];
  std::memcpy(b, p, 2);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
inline uint32_t LoadLE32(const void* p) {
  uint8_t b[4];
  std::memcpy(b, p, 4);
  // Each byte is widened to unsigned before the shift; left as a promoted int, 0x80 << 24 would
  // not fit in its 31 value bits.
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
         (static_cast<uint32_t>(b[3]) << 24);
}
inline uint64_t LoadLE64(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return static_cast<uint64_t>(LoadLE32(b)) | (static_cast<uint64_t>(LoadLE32(b + 4)) << 32);
}
inline uint16_t LoadBE16(const void* p) {
  uint8_t b[2];
  std::memcpy(b, p, 2);
  // Bytes 12 34 (hex) give 0x1234 here and 0x3412 in LoadLE16.
  return static_cast<uint16_t>((b[0] << 8) | b[1]);
}
inline uint32_t LoadBE32(const void* p) {
  uint8_t b[4];
  std::memcpy(b, p, 4);
  return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) | (static_cast<uint32_t>(b[2]) << 8) |
         static_cast<uint32_t>(b[3]);
}
inline uint64_t LoadBE64(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return (static_cast<uint64_t>(LoadBE32(b)) << 32) | static_cast<uint64_t>(LoadBE32(b + 4));
}

inline void StoreLE16(void* p, uint16_t v) {
  uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
  std::memcpy(p, b, 2);
}
inline void StoreLE32(void* p, uint32_t v) {
  uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                  static_cast<uint8_t>(v >> 24)};
  std::memcpy(p, b, 4);
}
inline void StoreLE64(void* p, uint64_t v) {
  auto* b = static_cast<uint8_t*>(p);
  StoreLE32(b, static_cast<uint32_t>(v));
  StoreLE32(b + 4, static_cast<uint32_t>(v >> 32));
}
inline void StoreBE16(void* p, uint16_t v) {
  uint8_t b[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  std::memcpy(p, b, 2);
}
inline void StoreBE32(void* p, uint32_t v) {
  uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                  static_cast<uint8_t>(v)};
  std::memcpy(p, b, 4);
}
inline void StoreBE64(void* p, uint64_t v) {
  auto* b = static_cast<uint8_t*>(p);
  // The high half goes first: 0x0102030405060708 is stored as 01, 02 and so on up to 08, while
  // StoreLE64 begins with 08.
  StoreBE32(b, static_cast<uint32_t>(v >> 32));
  StoreBE32(b + 4, static_cast<uint32_t>(v));
}

}  // namespace Quorvane::Bytes
