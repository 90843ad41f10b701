/*
 * Enciphers and deciphers in place with a keystream made from two running values, the key and a
 * sum fed by the crypt table and the plain words. Each word depends on those before it, so a block
 * must be processed from its start.
 */
#include "TableCipher.h"

#include "Quorvane/Sys/ByteOrder.h"
#include "CryptTable.h"

namespace Quorvane::Vakra {

namespace {

constexpr const uint32_t* kCipherRow = kCryptTable.data() + 1024;

inline uint32_t NextKey(uint32_t key) { return ((~key << 21) + kKeyScheduleAddend) | (key >> 11); }

}  // namespace

void EncipherWords(void* words, size_t byteLength, uint32_t key) {
  auto* p = static_cast<uint8_t*>(words);
  uint32_t s2 = kInitialSecondState;
  for (size_t i = 0, n = byteLength / 4; i < n; ++i, p += 4) {
    s2 += kCipherRow[key & 0xFF];
    const uint32_t plain = Bytes::LoadLE32(p);
    Bytes::StoreLE32(p, plain ^ (key + s2));
    key = NextKey(key);
    s2 = plain + s2 + (s2 << 5) + 3;
  }
}

void DecipherWords(void* words, size_t byteLength, uint32_t key) {
  auto* p = static_cast<uint8_t*>(words);
  uint32_t s2 = kInitialSecondState;
  for (size_t i = 0, n = byteLength / 4; i < n; ++i, p += 4) {
    s2 += kCipherRow[key & 0xFF];
    // The plain word is recovered first because the update of s2 needs it, just as in
    // EncipherWords.
    const uint32_t plain = Bytes::LoadLE32(p) ^ (key + s2);
    Bytes::StoreLE32(p, plain);
    key = NextKey(key);
    s2 = plain + s2 + (s2 << 5) + 3;
  }
}

}  // namespace Quorvane::Vakra
