// The stored form of the extended tables: a 12-byte block header {magic, version 1, data size}
// that stays plain, then the table's bytes, compressed (type byte, zlib) when the archive
// compresses its tables and that is smaller, and enciphered (the HET with the hash-table key,
// the BET with the block-table key).
#pragma once

#include <cstddef>
#include <cstdint>

#include "Quorvane/Sys/Containers.h"

namespace Quorvane::Vakra {

class HetTable;
class BetTable;

inline constexpr uint32_t kExtendedBlockHeaderSize = 12;

// The stored block of size data bytes.
STL::Vector<uint8_t> EncodeExtendedTable(uint32_t magic, const uint8_t* data, uint32_t size, bool compress,
                                         uint32_t key);
// The data of a stored block: the magic must match and the data size must not pass maxSize
// (what the caller expects a table of the archive to take, at most). The data is plain when the
// stored block is 12 bytes longer than it, else compressed; compressed says which.
bool DecodeExtendedTable(uint32_t magic, const uint8_t* stored, size_t length, uint32_t key, uint32_t maxSize,
                         STL::Vector<uint8_t>* data, bool* compressed);

bool EncodeHetTable(const HetTable& het, bool compress, STL::Vector<uint8_t>* stored);
bool EncodeBetTable(const BetTable& bet, bool compress, STL::Vector<uint8_t>* stored);
// Null when the block or the table in it is damaged. compressed may be null.
HetTable* DecodeHetTable(const uint8_t* stored, size_t length, uint32_t maxSize, bool* compressed);
BetTable* DecodeBetTable(const uint8_t* stored, size_t length, uint32_t openFlags, uint32_t maxSize);

}  // namespace Quorvane::Vakra
