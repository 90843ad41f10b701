// The single-method codecs behind the dispatcher. A compressor gets its capacity in *length and,
// on success, leaves there the bytes it produced (never more than the capacity); it fails when
// the result does not fit. A decompressor gets the raw length as its capacity in *length and
// leaves the produced length; it never writes past the capacity or reads past sourceLength.
#pragma once

#include <cstddef>
#include <cstdint>

namespace System_ZComp::Codecs {

using CompressFunction = bool (*)(void* destination, size_t* length, const void* source, size_t sourceLength,
                                  int level);
using DecompressFunction = bool (*)(void* destination, size_t* length, const void* source, size_t sourceLength);

bool ZlibCompress(void* destination, size_t* length, const void* source, size_t sourceLength, int level);
bool ZlibDecompress(void* destination, size_t* length, const void* source, size_t sourceLength);

bool Bzip2Compress(void* destination, size_t* length, const void* source, size_t sourceLength, int level);
bool Bzip2Decompress(void* destination, size_t* length, const void* source, size_t sourceLength);

bool LzmaCompress(void* destination, size_t* length, const void* source, size_t sourceLength, int level);
bool LzmaDecompress(void* destination, size_t* length, const void* source, size_t sourceLength);

bool SparseCompress(void* destination, size_t* length, const void* source, size_t sourceLength, int level);
bool SparseDecompress(void* destination, size_t* length, const void* source, size_t sourceLength);

bool ExplodeDecompress(void* destination, size_t* length, const void* source, size_t sourceLength);

}  // namespace System_ZComp::Codecs
