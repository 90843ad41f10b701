#include "UserDataBlock.h"

#include "Quorvane/Sys/ByteOrder.h"
#include "ArchiveLayout.h"

namespace Quorvane::Vakra {

namespace {
constexpr uint64_t RoundUpTo512(uint64_t value) { return (value + 511) / 512 * 512; }
}  // namespace

bool ParseUserDataBlock(const uint8_t* bytes, size_t length, UserDataBlock& block) {
  if (bytes == nullptr || length < kUserDataBlockSize || Bytes::LoadLE32(bytes) != kUserDataMagic) return false;
  const uint32_t distance = Bytes::LoadLE32(bytes + 8);
  if (distance < kUserDataBlockSize) return false;
  block.userDataSize = Bytes::LoadLE32(bytes + 4);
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
  if (rawChunkSize > 0 && position > rawChunkSize) {
    const uint64_t chunks = (position - 1) / rawChunkSize + 1;
    size += kChunkDigestSize * chunks;
    position = RoundUpTo512(kUserDataBlockSize + size);
  }
  return UserDataBlock{static_cast<uint32_t>(size), static_cast<uint32_t>(position)};
}

}  // namespace Quorvane::Vakra
