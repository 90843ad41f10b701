/*
 * Computes and compares the MD5 of a version-3 header; sealing must come after the last change to
 * the hashed bytes, or the comparison will fail.
 */
#include <cstring>

#include "Quorvane/Sys/Hash.h"
#include "ArchiveHeader.h"

namespace Quorvane::Vakra {

bool HeaderDigestMatches(const uint8_t* bytes, size_t length) {
  if (bytes == nullptr || length < kHeaderSizeV3) return false;
  uint8_t digest[Hash::kMD5DigestSize];
  Hash::MD5(digest, bytes, kHeaderDigestOffset);
  return std::memcmp(digest, bytes + kHeaderDigestOffset, sizeof digest) == 0;
}

void SealHeaderDigest(uint8_t* bytes208) { Hash::MD5(bytes208 + kHeaderDigestOffset, bytes208, kHeaderDigestOffset); }

}  // namespace Quorvane::Vakra
