// The piece-group report the downloader sends the launcher: the byte size of piece groups A, B
// and C and the bytes of each already held. Its wire form is 120 bytes, little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

struct ThresholdInfo {
  static constexpr size_t kWireSize = 120;

  uint64_t size[3] = {0, 0, 0};
  uint64_t done[3] = {0, 0, 0};

  // Sizes at 0, held bytes at 40; the reserved bytes are zero.
  void Encode(uint8_t out[kWireSize]) const;
};
