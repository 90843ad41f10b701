/*
 * Hashes a C string with 32-bit FNV-1a.
 */
#include "Quorvane/Sys/Hash.h"

namespace Quorvane::Hash {

uint32_t FNV1a(const char* text) {
  uint32_t hash = 0x811C9DC5u;
  if (text == nullptr) return hash;
  // Read as unsigned so bytes above 127 are not sign-extended.
  for (const auto* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
    hash = (hash ^ *p) * 16777619u;
  }
  return hash;
}

}  // namespace Quorvane::Hash
