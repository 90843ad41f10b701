// The attributes entry "(fileinfo)": per-file CRC32, file time, MD5 and patch bit, one element
// per block table entry, each kind in its own block that is present only when it is used.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Quorvane/Sys/Containers.h"
#include "Quorvane/Vakra/FileEntry.h"
#include "Quorvane/Vakra/FileHandle.h"
#include "Quorvane/Vakra/ZFileAttributes.h"

namespace Quorvane::Vakra {

struct Archive;

inline constexpr uint32_t kAttributesVersion = 100;
inline constexpr uint32_t kAttributesHeaderSize = 8;

namespace AttributeBlock {
inline constexpr uint32_t kCRC32 = 0x1;
inline constexpr uint32_t kFileTime = 0x2;
inline constexpr uint32_t kMD5 = 0x4;
inline constexpr uint32_t kPatch = 0x8;
inline constexpr uint32_t kAll = kCRC32 | kFileTime | kMD5 | kPatch;
}  // namespace AttributeBlock

// Where the blocks of an attributes entry lie; null for a block the flags leave out.
struct AttributesView {
  uint32_t flags = 0;
  const uint8_t* crc32s = nullptr;     // 4 bytes per file
  const uint8_t* fileTimes = nullptr;  // 8 bytes per file
  const uint8_t* md5s = nullptr;       // 16 bytes per file
  const uint8_t* patchBits = nullptr;  // bit i in byte i / 8 under the mask 0x80 >> (i % 8)
};

// Checks an attributes entry of size bytes against the archive's block count and finds its
// blocks. False when its size does not fit the flags it declares.
bool ParseAttributes(const uint8_t* bytes, size_t size, uint32_t blockCount, AttributesView& view);

// The attributes entry for the rows, with one zero element more for the entry itself. False,
// leaving out empty, when no row has a CRC32, time, MD5 or patch mark: then none is written.
bool BuildAttributes(const STL::Vector<FileEntry>& rows, STL::Vector<uint8_t>& out);

// Loads "(fileinfo)" into the rows; clears every verify mark. True when the archive has none.
bool LoadAttributes(Archive* archive);

}  // namespace Quorvane::Vakra
