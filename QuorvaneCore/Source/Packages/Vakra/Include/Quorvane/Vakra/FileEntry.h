// The in-memory row of one archive file, filled from the block and hi-block tables and the
// attributes, or from the extended block table.
#pragma once

#include <cstdint>

namespace Quorvane::Vakra {

// Data position of a file being written that has no place yet.
inline constexpr int64_t kNoDataPosition = -1;

struct FileEntry {
  int64_t dataPosition;  // absolute position of the stored data in the container
  uint64_t storedSize;
  uint64_t fileSize;
  uint32_t flags;
  uint64_t fileTime;  // stored and copied, never interpreted
  uint32_t crc32;
  uint8_t md5[16];
  uint8_t verifyMark;
  uint8_t patchMark;
};

}  // namespace Quorvane::Vakra
