// MD5 (RFC 1321), SHA-1 (FIPS 180-1), lookup3's hashlittle2 and 32-bit FNV-1a, exactly as
// published. Digests are kept as raw bytes: MD5 little-endian state words, SHA-1 big-endian.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Quorvane::Hash {

inline constexpr size_t kMD5DigestSize = 16;
inline constexpr size_t kSHA1DigestSize = 20;

struct MD5Context {
  uint32_t bitCountLow;
  uint32_t bitCountHigh;
  uint32_t state[4];
  uint8_t block[64];
};

struct SHA1Context {
  uint32_t bitCountLow;
  uint32_t bitCountHigh;
  uint32_t state[5];
  uint8_t block[64];
};

// Count 0 and the four initial state words of RFC 1321.
void MD5Init(MD5Context* context);
void MD5Update(MD5Context* context, const void* data, size_t length);
void MD5Final(MD5Context* context, uint8_t digest[kMD5DigestSize]);
void MD5(uint8_t digest[kMD5DigestSize], const void* data, size_t length);
// digests[i] = MD5 of the length bytes at data[i], for count messages; many at once where the
// processor allows, much faster than one by one.
void MD5Many(uint8_t (*digests)[kMD5DigestSize], const void* const* data, size_t length, size_t count);

void SHA1Init(SHA1Context* context);
void SHA1Update(SHA1Context* context, const void* data, size_t length);
void SHA1Final(SHA1Context* context, uint8_t digest[kSHA1DigestSize]);
void SHA1(uint8_t digest[kSHA1DigestSize], const void* data, size_t length);

// hashlittle2: primary and secondary are the seeds on entry and the two hashes on return.
void Lookup3Hash2(const void* data, size_t length, uint32_t* primary, uint32_t* secondary);

// 32-bit FNV-1a over the text's bytes; null hashes like the empty text (0x811C9DC5).
uint32_t FNV1a(const char* text);

}  // namespace Quorvane::Hash
