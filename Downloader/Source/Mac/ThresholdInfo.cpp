/*
 * Writes a ThresholdInfo as fixed little-endian bytes, whatever the machine's own byte order.
 */
#include "DownloaderApp/ThresholdInfo.h"

#include <cstring>

namespace {

void PutLittleEndian64(uint8_t* out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

void ThresholdInfo::Encode(uint8_t out[kWireSize]) const {
  // Bytes 24 to 39 are not written below, so they go out as zero.
  std::memset(out, 0, kWireSize);
  for (int i = 0; i < 3; ++i) {
    PutLittleEndian64(out + 8 * i, size[i]);
    PutLittleEndian64(out + 40 + 8 * i, done[i]);
  }
}
