/*
 * Converts archive headers between their little-endian bytes and an ArchiveHeader record, and
 * checks a record against the space in the container. Parsing reduces the format versions to 0, 1
 * or 3 and derives the sizes that older headers do not store, so later code can use the same
 * fields for each. ValidateArchiveHeader expects such a parsed record, while
 * SerializeArchiveHeader picks the layout from headerSize alone.
 */
#include "ArchiveHeader.h"

#include <cstring>

#include "Quorvane/Sys/ByteCursor.h"
#include "Quorvane/Sys/ByteOrder.h"
#include "ArchiveLayout.h"

namespace Quorvane::Vakra {

using Bytes::LoadLE32;
using Bytes::StoreLE16;
using Bytes::StoreLE32;
using Bytes::StoreLE64;

namespace {

// The cast comes before the shift, as a 16-bit value shifted by 32 would not fit an int. Low word
// 0x10 with high word 1 gives 0x100000010.
constexpr uint64_t Join48(uint32_t low, uint16_t high) { return low | (static_cast<uint64_t>(high) << 32); }
// Gives 0 for tables in the wrong order instead of a huge wrapped size; positions are not yet
// validated when this runs.
constexpr uint64_t Difference(uint64_t later, uint64_t earlier) { return later >= earlier ? later - earlier : 0; }

// Versions before 3 carry no stored sizes and only a 32-bit archive size: derive what the
// library needs from the table positions.
void FillDerivedFields(ArchiveHeader& h) {
  h.rawChunkSize = 0;
  // The gap up to the block table counts as the stored size: a hash table at 0x1000 and a block
  // table at 0x1400 give 0x400 bytes, room for 64 entries.
  h.hashTableStoredSize = Difference(h.blockTablePosition, h.hashTablePosition);
  const uint64_t hiBlockBytes = kHiBlockEntrySize * h.blockTableEntries;
  if (h.HasHiBlockTable()) {
    h.blockTableStoredSize = Difference(h.hiBlockTablePosition, h.blockTablePosition);
    h.hiBlockTableStoredSize = hiBlockBytes;
    // Here the archive ends with the hi-block table, and archiveSize32 is not consulted.
    h.archiveSize64 = h.hiBlockTablePosition + hiBlockBytes;
  } else {
    h.blockTableStoredSize = kBlockEntrySize * h.blockTableEntries;
    h.hiBlockTableStoredSize = 0;
    const uint64_t blockTableEnd = h.blockTablePosition + h.blockTableStoredSize;
    // The smaller end wins. A block table at 1000 with 10 entries ends at 1160, so a stored size
    // of 5000 gives 1160 and one of 1100 gives 1100.
    h.archiveSize64 = h.archiveSize32 < blockTableEnd ? h.archiveSize32 : blockTableEnd;
  }
}

}  // namespace

bool HasArchiveHeaderMagic(const uint8_t* bytes, size_t length) {
  return bytes != nullptr && length >= 4 && LoadLE32(bytes) == kArchiveHeaderMagic;
}

bool ParseArchiveHeader(const uint8_t* b, size_t length, ArchiveHeader& header) {
  if (!HasArchiveHeaderMagic(b, length)) return false;
  Bytes::ByteCursor in(b, length);
  // Filled locally and copied out at the very end, so a failed parse leaves the caller's header
  // untouched.
  ArchiveHeader h;
  uint32_t hashLow = 0;
  uint32_t blockLow = 0;
  in.Skip(4);  // the magic
  in.ReadLE32(h.headerSize);
  in.ReadLE32(h.archiveSize32);
  in.ReadLE16(h.formatVersion);
  in.ReadLE16(h.sectorSizeShift);
  in.ReadLE32(hashLow);
  in.ReadLE32(blockLow);
  in.ReadLE32(h.hashTableEntries);
  in.ReadLE32(h.blockTableEntries);

  // Stay 0 for version 0, which limits its table positions to 32 bits.
  uint16_t hashHigh = 0;
  uint16_t blockHigh = 0;
  switch (h.formatVersion) {
    case 0:
      // Bytes 32 to 43 count as zero whatever they hold.
      if (h.headerSize != kHeaderSizeV0) return false;
      break;
    case 1:
    case 2:
      if (h.formatVersion == 1 ? h.headerSize != kHeaderSizeV1
                               : h.headerSize != kHeaderSizeV1 && h.headerSize != kHeaderSizeV2Extended) {
        return false;
      }
      in.ReadLE64(h.hiBlockTablePosition);
      in.ReadLE16(hashHigh);
      in.ReadLE16(blockHigh);
      // A version-2 header is used as version 1: its extended tables are never read.
      h.formatVersion = 1;
      // Must change together with the version: SerializeArchiveHeader would otherwise write the
      // 68-byte layout.
      h.headerSize = kHeaderSizeV1;
      break;
    default:
      // Longer headers pass, but only the first 208 bytes are read: version 5 with a size of 300
      // ends up as version 3 with 208.
      if (h.headerSize < kHeaderSizeV3) return false;
      in.ReadLE64(h.hiBlockTablePosition);
      in.ReadLE16(hashHigh);
      in.ReadLE16(blockHigh);
      in.ReadLE64(h.archiveSize64);
      in.ReadLE64(h.betTablePosition);
      in.ReadLE64(h.hetTablePosition);
      in.ReadLE64(h.hashTableStoredSize);
      in.ReadLE64(h.blockTableStoredSize);
      in.ReadLE64(h.hiBlockTableStoredSize);
      // The two sizes are stored HET first, the reverse of the two positions above.
      in.ReadLE64(h.hetTableStoredSize);
      in.ReadLE64(h.betTableStoredSize);
      in.ReadLE32(h.rawChunkSize);
      in.ReadBytes(h.blockTableDigest, 16);
      in.ReadBytes(h.hashTableDigest, 16);
      in.ReadBytes(h.hiBlockTableDigest, 16);
      in.ReadBytes(h.betTableDigest, 16);
      in.ReadBytes(h.hetTableDigest, 16);
      in.ReadBytes(h.headerDigest, 16);
      // Later versions share the version-3 layout as far as the library knows it.
      h.formatVersion = 3;
      h.headerSize = kHeaderSizeV3;
      break;
  }
  // The reads above are not checked one by one; this single test covers them before the positions
  // are put together.
  if (!in.Ok()) return false;  // shorter than its version's header
  h.hashTablePosition = Join48(hashLow, hashHigh);
  h.blockTablePosition = Join48(blockLow, blockHigh);
  if (h.formatVersion < 3) FillDerivedFields(h);
  header = h;
  return true;
}

bool ValidateArchiveHeader(const ArchiveHeader& h, uint64_t room) {
  // A larger shift gives no sector size that the format's 32-bit sizes can describe.
  if (h.sectorSizeShift > kMaxSectorSizeShift) return false;
  const uint64_t hash = h.hashTablePosition;
  const uint64_t block = h.blockTablePosition;
  const uint64_t hiBlock = h.hiBlockTablePosition;
  if (hash == 0 || hash > room) return false;
  // The block table may start anywhere from the hash table's start to its full unpacked end. With
  // 64 entries at 0x1000 that is 0x1000 to 0x1400. A 48-bit position plus at most 2^36 bytes
  // cannot overflow.
  if (hash > block || block > hash + kHashEntrySize * h.hashTableEntries) return false;
  if (block > room) return false;
  if (h.HasHiBlockTable() && (block > hiBlock || hiBlock > block + kBlockEntrySize * h.blockTableEntries)) {
    return false;
  }
  const uint64_t hiBlockBytes = kHiBlockEntrySize * h.blockTableEntries;
  // Subtracting after the first test avoids a sum that could overflow, as hiBlock is a full 64-bit
  // value. Without a hi-block table hiBlock is 0, and the room must still hold two bytes per block
  // entry.
  if (hiBlock > room || hiBlockBytes > room - hiBlock) return false;
  // After parsing, this concerns version 3 only; the size derived for older versions is not
  // tested.
  if (h.formatVersion >= 2 && h.archiveSize64 > room) return false;
  return true;
}

size_t SerializeArchiveHeader(const ArchiveHeader& h, uint8_t* out, size_t capacity) {
  const uint32_t size = h.headerSize;
  if (size != kHeaderSizeV0 && size != kHeaderSizeV1 && size != kHeaderSizeV2Extended && size != kHeaderSizeV3) {
    return 0;
  }
  if (out == nullptr || capacity < size) return 0;
  std::memset(out, 0, size);
  StoreLE32(out, kArchiveHeaderMagic);
  StoreLE32(out + 4, size);
  StoreLE32(out + 8, h.archiveSize32);
  StoreLE16(out + 12, h.formatVersion);
  StoreLE16(out + 14, h.sectorSizeShift);
  // Only the low 32 bits fit here; bits 32 to 47 follow at 40 and 42, in layouts of 44 bytes or
  // more.
  StoreLE32(out + 16, static_cast<uint32_t>(h.hashTablePosition));
  StoreLE32(out + 20, static_cast<uint32_t>(h.blockTablePosition));
  StoreLE32(out + 24, h.hashTableEntries);
  StoreLE32(out + 28, h.blockTableEntries);
  if (size == kHeaderSizeV0) return size;
  StoreLE64(out + 32, h.hiBlockTablePosition);
  StoreLE16(out + 40, static_cast<uint16_t>(h.hashTablePosition >> 32));
  StoreLE16(out + 42, static_cast<uint16_t>(h.blockTablePosition >> 32));
  if (size == kHeaderSizeV1) return size;
  StoreLE64(out + 44, h.archiveSize64);
  StoreLE64(out + 52, h.betTablePosition);
  StoreLE64(out + 60, h.hetTablePosition);
  if (size == kHeaderSizeV2Extended) return size;
  StoreLE64(out + 68, h.hashTableStoredSize);
  StoreLE64(out + 76, h.blockTableStoredSize);
  StoreLE64(out + 84, h.hiBlockTableStoredSize);
  StoreLE64(out + 92, h.hetTableStoredSize);
  StoreLE64(out + 100, h.betTableStoredSize);
  StoreLE32(out + 108, h.rawChunkSize);
  std::memcpy(out + 112, h.blockTableDigest, 16);
  std::memcpy(out + 128, h.hashTableDigest, 16);
  std::memcpy(out + 144, h.hiBlockTableDigest, 16);
  std::memcpy(out + 160, h.betTableDigest, 16);
  std::memcpy(out + 176, h.hetTableDigest, 16);
  std::memcpy(out + 192, h.headerDigest, 16);
  return size;
}

}  // namespace Quorvane::Vakra
