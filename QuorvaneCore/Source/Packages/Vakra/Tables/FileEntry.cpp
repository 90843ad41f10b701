/*
 * Joins a block entry's low 32 position bits with 16 high bits, then adds the archive base so the
 * row holds an absolute position.
 */
#include "TableEntries.h"

namespace Quorvane::Vakra {

FileEntry FileEntryFromBlock(uint64_t archiveBase, const BlockEntry& block, uint16_t positionHigh) {
  const uint64_t relative = block.position | (static_cast<uint64_t>(positionHigh) << 32);
  FileEntry row{};
  row.dataPosition = static_cast<int64_t>(archiveBase + relative);
  row.storedSize = block.storedSize;
  row.fileSize = block.fileSize;
  row.flags = block.flags;
  return row;
}

}  // namespace Quorvane::Vakra
