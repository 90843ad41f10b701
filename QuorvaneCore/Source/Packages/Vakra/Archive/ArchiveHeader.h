// The archive header: reading it under the version rules, the validity checks against the
// container, and writing it back. Positions are relative to the archive base unless noted.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Quorvane::Vakra {

inline constexpr uint32_t kArchiveHeaderMagic = 0x1A524B56;  // "VKR\x1A" read little-endian
inline constexpr uint32_t kHeaderSizeV0 = 32;
inline constexpr uint32_t kHeaderSizeV1 = 44;
inline constexpr uint32_t kHeaderSizeV2Extended = 68;
inline constexpr uint32_t kHeaderSizeV3 = 208;
inline constexpr size_t kMaxHeaderSize = kHeaderSizeV3;
// The version-3 header digest covers bytes 0 to 191 and is stored at 192.
inline constexpr size_t kHeaderDigestOffset = 192;

inline constexpr uint64_t kHashEntrySize = 16;
inline constexpr uint64_t kBlockEntrySize = 16;
inline constexpr uint64_t kHiBlockEntrySize = 2;

struct ArchiveHeader {
  uint32_t headerSize = 0;
  uint32_t archiveSize32 = 0;
  uint16_t formatVersion = 0;
  uint16_t sectorSizeShift = 0;
  uint64_t hashTablePosition = 0;   // 48 bits: low word at 16, high 16 bits at 40
  uint64_t blockTablePosition = 0;  // 48 bits: low word at 20, high 16 bits at 42
  uint32_t hashTableEntries = 0;
  uint32_t blockTableEntries = 0;
  uint64_t hiBlockTablePosition = 0;  // 0 when there is none
  uint64_t archiveSize64 = 0;
  uint64_t betTablePosition = 0;
  uint64_t hetTablePosition = 0;
  uint64_t hashTableStoredSize = 0;
  uint64_t blockTableStoredSize = 0;
  uint64_t hiBlockTableStoredSize = 0;
  uint64_t hetTableStoredSize = 0;  // including the 12-byte block header
  uint64_t betTableStoredSize = 0;  // including the 12-byte block header
  uint32_t rawChunkSize = 0;        // 0: no raw chunk MD5s
  uint8_t blockTableDigest[16] = {};
  uint8_t hashTableDigest[16] = {};
  uint8_t hiBlockTableDigest[16] = {};
  uint8_t betTableDigest[16] = {};
  uint8_t hetTableDigest[16] = {};
  uint8_t headerDigest[16] = {};

  bool HasHiBlockTable() const { return hiBlockTablePosition != 0; }
};

// True when the bytes start with the header magic (at least 4 of them).
bool HasArchiveHeaderMagic(const uint8_t* bytes, size_t length);

// Reads a header from the bytes at the archive base and applies the version rules: the header
// size must suit the version (0: 32; 1: 44; 2: 44 or 68, then treated as version 1; 3 and
// above: at least 208, kept as version 3) and all of it must be present. For the versions
// before 3 the fields the library needs are filled in (stored table sizes, 64-bit archive size).
// The version-3 header digest is not checked here (see HeaderDigestMatches).
bool ParseArchiveHeader(const uint8_t* bytes, size_t length, ArchiveHeader& header);

// The validity checks of a header whose version rule held, against room = container size minus
// the archive base.
bool ValidateArchiveHeader(const ArchiveHeader& header, uint64_t room);

// For version 3: the MD5 of bytes 0 to 191 equals bytes 192 to 207. Needs 208 bytes.
bool HeaderDigestMatches(const uint8_t* bytes, size_t length);

// Writes header.headerSize bytes (32, 44, 68 or 208) of the header in the layout of its version.
// For version 3 the digest bytes are written as they stand in the record; SealHeaderDigest
// computes them. Returns the count written, 0 for a header size that is none of these.
size_t SerializeArchiveHeader(const ArchiveHeader& header, uint8_t* out, size_t capacity);

// Computes the MD5 of bytes 0 to 191 of a serialised version-3 header into bytes 192 to 207.
void SealHeaderDigest(uint8_t* bytes208);

}  // namespace Quorvane::Vakra
