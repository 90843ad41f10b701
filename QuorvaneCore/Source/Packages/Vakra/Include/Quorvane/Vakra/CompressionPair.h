// A compression setting used for written sectors: {type byte, parameter}.
#pragma once

#include <cstdint>

namespace Quorvane::Vakra {

struct CompressionPair {
  uint8_t type;
  uint8_t parameter;
};

}  // namespace Quorvane::Vakra
