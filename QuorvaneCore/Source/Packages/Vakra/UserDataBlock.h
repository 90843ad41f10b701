// The optional user-data block in front of the archive header.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Quorvane::Vakra {

inline constexpr uint32_t kUserDataMagic = 0x1B524B56;  // "VKR\x1B" read little-endian
inline constexpr uint32_t kUserDataBlockSize = 12;
// User data needs a raw chunk size of at least this much.
inline constexpr uint32_t kMinChunkSizeForUserData = 512;

struct UserDataBlock {
  uint32_t userDataSize = 0;   // bytes of user data after the 12-byte block
  uint32_t headerDistance = 0; // from the start of the block to the archive header
};

// True when the bytes hold a user-data block whose header distance points past the block
// itself (a shorter distance would keep a header search in place).
bool ParseUserDataBlock(const uint8_t* bytes, size_t length, UserDataBlock& block);
void SerializeUserDataBlock(const UserDataBlock& block, uint8_t out[kUserDataBlockSize]);

// Where a writer puts the header behind S bytes of user data with raw chunk size C: the next
// multiple of 512 at or after 12 + S, moved on to leave room for chunk MD5s when it lies beyond
// C. Also gives the size field to store.
UserDataBlock PlanUserDataBlock(uint32_t userDataSize, uint32_t rawChunkSize);

}  // namespace Quorvane::Vakra
