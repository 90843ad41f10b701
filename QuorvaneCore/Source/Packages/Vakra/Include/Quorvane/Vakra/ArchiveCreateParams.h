// Parameters of a new archive, also kept by every archive object.
#pragma once

#include <cstdint>

namespace Quorvane::Vakra {

struct ArchiveCreateParams {
  uint32_t sectorSize = 0x4000;  // the header stores log2(size / 512)
  uint32_t reserved = 0;
  uint8_t compressTables = 0;    // hash, block, HET and BET tables are written compressed
  uint8_t newTables = 0;         // version 3 with HET and BET tables
  uint32_t rawChunkSize = 0;     // above 0: raw chunk MD5s, and version 3
  uint8_t setSizeOnWrite = 1;    // after writing changes, cut the container to the archive's end
  uint64_t minimumSize = 0;      // the container is never cut below this
};

}  // namespace Quorvane::Vakra
