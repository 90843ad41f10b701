/*
 * Converts hash and block entries to and from their 16-byte stored form, field by field and
 * little-endian, so neither struct padding nor host byte order matters. Each decoder and its
 * encoder must keep the same offsets.
 */
#include "TableEntries.h"

#include "Quorvane/Sys/ByteOrder.h"

namespace Quorvane::Vakra {

using Bytes::LoadLE16;
using Bytes::LoadLE32;
using Bytes::StoreLE16;
using Bytes::StoreLE32;

HashEntry DecodeHashEntry(const uint8_t b[16]) {
  // The braces fill the fields in declaration order, so reordering HashEntry would change what
  // each offset means.
  return HashEntry{LoadLE32(b), LoadLE32(b + 4), LoadLE16(b + 8), b[10], b[11], LoadLE32(b + 12)};
}

void EncodeHashEntry(const HashEntry& e, uint8_t b[16]) {
  StoreLE32(b, e.nameHashA);
  StoreLE32(b + 4, e.nameHashB);
  StoreLE16(b + 8, e.locale);
  b[10] = e.platform;
  b[11] = e.reserved;
  StoreLE32(b + 12, e.blockIndex);
}

BlockEntry DecodeBlockEntry(const uint8_t b[16]) {
  return BlockEntry{LoadLE32(b), LoadLE32(b + 4), LoadLE32(b + 8), LoadLE32(b + 12)};
}

void EncodeBlockEntry(const BlockEntry& e, uint8_t b[16]) {
  StoreLE32(b, e.position);
  StoreLE32(b + 4, e.storedSize);
  StoreLE32(b + 8, e.fileSize);
  StoreLE32(b + 12, e.flags);
}

}  // namespace Quorvane::Vakra
