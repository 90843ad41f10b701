// The compression dispatcher of the archive library. A compressed block is one type byte followed
// by the codec's bytes; a block stored as it is has no type byte and is as long as its raw data.
// Compress tries a list of methods and keeps the smallest result; Decompress reads the type byte.
// Every function may run on several threads at once; codec memory comes from the calling thread's
// compression arena, so sector-sized calls allocate nothing once the thread has warmed up.
#pragma once

#include <cstddef>
#include <cstdint>

namespace System_ZComp {

enum CompressionType : uint8_t {
  kTypeZlib = 0x02,
  kTypeImplode = 0x08,  // decoded only: implode never wins when compressing
  kTypeBzip2 = 0x10,
  kTypeLzma = 0x12,
  kTypeSparse = 0x20,
  kTypeSparseZlib = 0x22,
  kTypeSparseBzip2 = 0x30,
};

// One entry of a method list. Only zlib reads the level: 1 selects level 9, 2 level 1, anything
// else zlib's default.
struct Method {
  uint8_t type;
  uint8_t level;
};

// Stores source as the smallest of the methods' results, or raw when none is smaller.
// destinationLength: capacity in, stored length out. checksumFlag (may be null): 0 when the winner
// checks its own integrity (zlib, bzip2), 1 otherwise (LZMA and raw storage included). Source and
// destination may overlap (in-place compression). False for an unknown type (error entry pushed,
// facility 4) and when the destination cannot hold the result.
bool Compress(void* destination, size_t* destinationLength, uint8_t* checksumFlag, const void* source,
              size_t sourceLength, size_t methodCount, const Method* methods);

// Decodes one stored block. length: the raw length expected in, the produced length out. A block
// as long as the raw length is a copy; a longer or empty one, an unknown type byte or a decoder
// error fails. The output never passes the raw length, whatever the stored bytes say.
bool Decompress(void* destination, size_t* length, const void* stored, size_t storedLength);

// For entries stored imploded (no type byte): a block as long as the raw length is a copy, any
// other is exploded whole with the raw length as the output limit.
bool DecompressImploded(void* destination, size_t* length, const void* stored, size_t storedLength);

}  // namespace System_ZComp
