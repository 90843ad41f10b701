// Exact reads, writes and copies of byte ranges between streams and plain files, as the
// write-cache backup uses them.
#pragma once

#include <cstdint>

#include "Quorvane/Sys/Buffer.h"
#include "Quorvane/Vakra/FileHandle.h"

namespace Quorvane::File {
struct StreamRecord;
}

namespace System_Vakra {

// One end of a range: a file API handle when set, else a stream handle.
struct RangeEndpoint {
  const FileHandle* stream = nullptr;
  Quorvane::File::StreamRecord* file = nullptr;
};

struct CopyRangeContext {
  RangeEndpoint source;
  RangeEndpoint destination;
  Quorvane::Util::Buffer<4096, char> scratch;
};

// True only when exactly count bytes were read (or written).
bool ReadRangeExact(const RangeEndpoint& source, void* buffer, uint64_t offset, uint32_t count);
bool WriteRangeExact(const RangeEndpoint& destination, const void* buffer, uint64_t offset, uint32_t count);
// Reads the range from the source exactly and writes it to the destination at its offset, in
// pieces of at most 1 MiB, so that a large range needs no buffer of its size. The ranges must
// not overlap within one file.
bool CopyRange(CopyRangeContext& context, uint64_t sourceOffset, uint64_t destinationOffset, uint32_t count);

}  // namespace System_Vakra
