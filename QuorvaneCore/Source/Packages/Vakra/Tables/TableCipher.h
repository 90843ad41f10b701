// The word cipher of archive tables and enciphered files. Only the whole little-endian 32-bit
// words of a block are touched; trailing bytes stay as they are. Buffers need no alignment.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Quorvane::Vakra {

void EncipherWords(void* words, size_t byteLength, uint32_t key);
void DecipherWords(void* words, size_t byteLength, uint32_t key);

}  // namespace Quorvane::Vakra
