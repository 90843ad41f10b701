/*
 * Reads, writes and places the 12-byte block that can precede an archive header. PlanUserDataBlock
 * yields the two fields that SerializeUserDataBlock stores behind the magic, and
 * ParseUserDataBlock reads the same layout back.
 */
#include "UserDataBlock.h"

#include "Quorvane/Sys/ByteCursor.h"
#include "Quorvane/Sys/ByteOrder.h"
#include "ArchiveLayout.h"

namespace Quorvane::Vakra {

namespace {
constexpr uint64_t RoundUpTo512(uint64_t value) { return (value + 511) / 512 * 512; }
}  // namespace

bool ParseUserDataBlock(const uint8_t* bytes, size_t length, UserDataBlock& block) {
  if (bytes == nullptr) return false;
  Bytes::ByteCursor in(bytes, length);
  uint32_t magic = 0;
  uint32_t size = 0;
  uint32_t distance = 0;
  if (!in.ReadLE32(magic) || !in.ReadLE32(size) || !in.ReadLE32(distance) || magic != kUserDataMagic) return false;
  // The caller's block is filled in after this last check, so a refused block leaves it unchanged.
  if (distance < kUserDataBlockSize) return false;
  block.userDataSize = size;
  block.headerDistance = distance;
  return true;
}

void SerializeUserDataBlock(const UserDataBlock& block, uint8_t out[kUserDataBlockSize]) {
  Bytes::StoreLE32(out, kUserDataMagic);
  Bytes::StoreLE32(out + 4, block.userDataSize);
  Bytes::StoreLE32(out + 8, block.headerDistance);
}

UserDataBlock PlanUserDataBlock(uint32_t userDataSize, uint32_t rawChunkSize) {
  uint64_t size = userDataSize;
  uint64_t position = RoundUpTo512(kUserDataBlockSize + size);
  // For 1000 bytes and chunk size 512 the first position is 1024, two chunks; two digests join the
  // stored size and the position is rounded again. The chunk count is not recomputed for the added
  // digests.
  if (rawChunkSize > 0 && position > rawChunkSize) {
    const uint64_t chunks = (position - 1) / rawChunkSize + 1;
    size += kChunkDigestSize * chunks;
    position = RoundUpTo512(kUserDataBlockSize + size);
  }
  return UserDataBlock{static_cast<uint32_t>(size), static_cast<uint32_t>(position)};
}

}  // namespace Quorvane::Vakra
