/*
 * Moves byte ranges between endpoints that are either an open file or a stream handle, and counts
 * a short read as failure. CopyRange passes each piece through the context's one scratch buffer,
 * so a context serves one copy at a time. A failure ends the copy at once and leaves the pieces
 * already written in place.
 */
#include "RangeCopy.h"

#include "IOStream.h"
#include "Quorvane/Sys/File.h"

namespace System_Vakra {

namespace {
constexpr uint32_t kCopyPiece = 1u << 20;
constexpr uint64_t kMaxFileOffset = static_cast<uint64_t>(INT64_MAX);
}  // namespace

bool ReadRangeExact(const RangeEndpoint& source, void* buffer, uint64_t offset, uint32_t count) {
  uint32_t read = 0;
  if (source.file != nullptr) {
    read = count;
    // The file API takes a signed offset, so one above INT64_MAX is refused before the cast.
    return offset <= kMaxFileOffset &&
           Quorvane::File::ReadAt(source.file, buffer, static_cast<int64_t>(offset), &read, 0) && read == count;
  }
  return IOStream::ReadAt(source.stream, buffer, offset, count, &read) && read == count;
}

bool WriteRangeExact(const RangeEndpoint& destination, const void* buffer, uint64_t offset, uint32_t count) {
  if (destination.file != nullptr) {
    uint32_t written = count;
    return offset <= kMaxFileOffset &&
           Quorvane::File::WriteAt(destination.file, buffer, static_cast<int64_t>(offset), &written, 0) &&
           written == count;
  }
  return IOStream::WriteAt(destination.stream, buffer, offset, count);
}

bool CopyRange(CopyRangeContext& context, uint64_t sourceOffset, uint64_t destinationOffset, uint32_t count) {
  context.scratch.Resize(count < kCopyPiece ? count : kCopyPiece);
  while (count > 0) {
    // A count of 2.5 MiB goes as 1, 1 and 0.5 MiB.
    const uint32_t piece = count < kCopyPiece ? count : kCopyPiece;
    if (!ReadRangeExact(context.source, context.scratch.Data(), sourceOffset, piece)) return false;
    if (!WriteRangeExact(context.destination, context.scratch.Data(), destinationOffset, piece)) return false;
    sourceOffset += piece;
    destinationOffset += piece;
    count -= piece;
  }
  return true;
}

}  // namespace System_Vakra
