// lookup3's hashlittle2. Words are assembled with memcpy-based little-endian loads and the last
// block is copied into a zeroed buffer, so nothing is read unaligned or past the caller's bytes;
// zero bytes are exactly what the published tail cases add.
#include <cstring>

#include "Quorvane/Sys/ByteOrder.h"
#include "Quorvane/Sys/Hash.h"

namespace Quorvane::Hash {

namespace {

inline uint32_t Rotate(uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }

inline void Mix(uint32_t& a, uint32_t& b, uint32_t& c) {
  a -= c; a ^= Rotate(c, 4);  c += b;
  b -= a; b ^= Rotate(a, 6);  a += c;
  c -= b; c ^= Rotate(b, 8);  b += a;
  a -= c; a ^= Rotate(c, 16); c += b;
  b -= a; b ^= Rotate(a, 19); a += c;
  c -= b; c ^= Rotate(b, 4);  b += a;
}

inline void Final(uint32_t& a, uint32_t& b, uint32_t& c) {
  c ^= b; c -= Rotate(b, 14);
  a ^= c; a -= Rotate(c, 11);
  b ^= a; b -= Rotate(a, 25);
  c ^= b; c -= Rotate(b, 16);
  a ^= c; a -= Rotate(c, 4);
  b ^= a; b -= Rotate(a, 14);
  c ^= b; c -= Rotate(b, 24);
}

}  // namespace

void Lookup3Hash2(const void* data, size_t length, uint32_t* primary, uint32_t* secondary) {
  const auto* k = static_cast<const uint8_t*>(data);
  uint32_t a, b, c;
  a = b = c = 0xdeadbeef + static_cast<uint32_t>(length) + *primary;
  c += *secondary;

  if (length == 0) {
    *primary = c;
    *secondary = b;
    return;
  }
  while (length > 12) {
    a += Bytes::LoadLE32(k);
    b += Bytes::LoadLE32(k + 4);
    c += Bytes::LoadLE32(k + 8);
    Mix(a, b, c);
    length -= 12;
    k += 12;
  }
  uint8_t tail[12] = {};
  std::memcpy(tail, k, length);
  a += Bytes::LoadLE32(tail);
  b += Bytes::LoadLE32(tail + 4);
  c += Bytes::LoadLE32(tail + 8);
  Final(a, b, c);
  *primary = c;
  *secondary = b;
}

}  // namespace Quorvane::Hash
