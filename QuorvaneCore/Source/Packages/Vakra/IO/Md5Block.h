// Raw chunks with MD5s: in archives with a raw chunk size, an entry's stored bytes are cut into
// chunks of that size and followed directly by one MD5 per chunk. The MD5-block unit sits on an
// inner stream between the entry's handler and the archive's container; it keeps the MD5s of
// what is written, writes them behind the stored bytes when the stream closes, and verifies
// chunks when they are read.
#pragma once

#include <cstddef>
#include <cstdint>

namespace System_Vakra {

struct IOStream;

// The largest raw chunk size served: a chunk is buffered whole.
inline constexpr uint32_t kMaxRawChunkSize = 64u << 20;
// In a ReadAt request's open flags: hand the stored bytes over unverified.
inline constexpr uint32_t kReadUnverified = 0x2;

// Puts the MD5-block unit under the entry's handler. An entry opened for writing (open flag 0x4)
// builds its MD5 table as it is written; one opened for reading loads the table stored behind
// its data and verifies every chunk it reads against it. An entry without a place yet is placed
// at the archive's data end first. An entry that has the unit keeps it. False, changing nothing,
// when the unit cannot be attached.
bool AttachMd5BlockUnit(IOStream* entry, uint32_t chunkSize, uint32_t openFlags);

}  // namespace System_Vakra

namespace Quorvane::Vakra {

// The MD5s of length bytes cut into chunkSize chunks (the last one shorter): 16 bytes each, in
// chunk order, into out, which holds 16 per started chunk.
void ComputeChunkDigests(const void* bytes, uint64_t length, uint32_t chunkSize, uint8_t* out);

}  // namespace Quorvane::Vakra
