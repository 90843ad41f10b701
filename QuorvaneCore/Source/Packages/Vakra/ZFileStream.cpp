/*
 * Works on an open file through its handle: StreamOf finds the stream behind the handle, and the
 * functions then read or change that stream's fields or pass the work to IOStream. ZFileWriteFile
 * and ZFileSetFilePointer share the stream's position, so a write goes where the last seek or
 * write left it. Queries that read the stream directly answer a missing stream with a fallback:
 * false, null, zero, empty text or UINT64_MAX. Closing deletes the handle, so it must be the last
 * call made with it.
 */
#include "Quorvane/Vakra/ZFileStream.h"

#include <cstring>

#include "Quorvane/Sys/String.h"
#include "Archive.h"
#include "ArchiveSpace.h"
#include "Quorvane/Vakra/EntryFlags.h"
#include "IOHandler.h"
#include "IOStream.h"

using System_Vakra::FileHandle;
using System_Vakra::IOStream;

namespace {

IOStream* StreamOf(const ZFileHandle* handle) { return handle != nullptr ? handle->Stream() : nullptr; }

}  // namespace

bool ZFileCloseFile(ZFileHandle* handle) {
  System_Vakra::DeleteFileHandle(handle);
  return true;
}

bool ZFileDiscardFile(ZFileHandle* handle) {
  // The cache has to go first, because closing deletes the handle that leads to it.
  IOStream::DropCache(handle);
  return ZFileCloseFile(handle);
}

void ZFileReleaseStream(ZFileHandle* handle) {
  if (handle != nullptr) handle->Reset();
}

void ZFileShareHandle(ZFileHandle* handle, const ZFileHandle* source) {
  if (handle != nullptr) System_Vakra::AssignStream(handle, source);
}

bool ZFileWriteFile(ZFileHandle* handle, const void* buffer, uint32_t count) {
  IOStream* stream = StreamOf(handle);
  const uint64_t position = stream != nullptr ? stream->position : UINT64_MAX;
  if (!IOStream::WriteAt(handle, buffer, position, count)) return false;
  // The position moves on only after a successful write: from 100, a write of 20 bytes leaves it
  // at 120, and a failed one leaves it at 100.
  stream->position = position + count;
  return true;
}

uint32_t ZFileSetFilePointer(ZFileHandle* handle, int32_t distance, int32_t* unusedHigh, uint32_t origin) {
  (void)unusedHigh;
  IOStream* stream = StreamOf(handle);
  uint64_t base = 0;
  // Origin 1 counts from the current position and 2 from the end; any other value counts from the
  // start, with base left at 0.
  if (origin == 1) {
    base = stream != nullptr ? stream->position : UINT64_MAX;
  } else if (origin == 2) {
    base = IOStream::GetSize(handle);
  }
  // The distance is sign-extended to 64 bits, so the unsigned sum wraps into a subtraction: base
  // 100 and distance -30 give 70.
  uint64_t position = base + static_cast<uint64_t>(static_cast<int64_t>(distance));
  // A step back past the start stops at 0, as with base 10 and distance -30.
  if (distance < 0 && -static_cast<int64_t>(distance) > static_cast<int64_t>(base)) position = 0;
  if (stream != nullptr) stream->position = position;
  // The caller gets the low 32 bits, while the stream keeps the full position.
  return static_cast<uint32_t>(position);
}

bool ZFileSetFileSize(ZFileHandle* handle, uint32_t sizeLow, uint32_t sizeHigh) {
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined;
  // high 1 and low 5 make 0x100000005.
  return IOStream::SetSize(handle, (static_cast<uint64_t>(sizeHigh) << 32) | sizeLow);
}

uint64_t ZFileGetFileSize(ZFileHandle* handle) { return IOStream::GetSize(handle); }
uint64_t ZFileGetArchiveStreamSize(ZFileHandle* handle) { return IOStream::GetSize(handle); }

const char* ZFileGetStreamName(ZFileHandle* handle) {
  IOStream* stream = StreamOf(handle);
  return stream != nullptr && stream->name != nullptr ? stream->name : "";
}

const char* ZFileGetFileName(ZFileHandle* handle) { return ZFileGetStreamName(handle); }

uint64_t ZFileGetStoredSize(ZFileHandle* handle) {
  IOStream* stream = StreamOf(handle);
  return stream != nullptr ? stream->entry.storedSize : UINT64_MAX;
}

uint64_t ZFileGetCompressedSize(ZFileHandle* handle) { return ZFileGetStoredSize(handle); }

bool ZFileMarkStoredAsIs(ZFileHandle* handle, uint64_t size) {
  IOStream* stream = StreamOf(handle);
  if (stream == nullptr) return false;
  // Both sizes are set equal and the compressed flag is cleared, so the entry describes plain
  // bytes. This changes the stream's entry in memory and writes nothing.
  stream->entry.flags &= ~(Quorvane::Vakra::kEntryCompressed | Quorvane::Vakra::kEntrySingleUnit);
  stream->entry.storedSize = size;
  stream->entry.fileSize = size;
  return true;
}

uint64_t ZFileGetStoredOffset(ZFileHandle* handle) {
  IOStream* stream = StreamOf(handle);
  return stream != nullptr ? static_cast<uint64_t>(stream->entry.dataPosition) : 0;
}

uint64_t ZFileGetArchiveOffset(ZFileHandle* handle) { return ZFileGetStoredOffset(handle); }

Quorvane::Vakra::Archive* ZFileGetFileArchive(ZFileHandle* handle) {
  IOStream* stream = StreamOf(handle);
  return stream != nullptr ? stream->archive : nullptr;
}

bool ZFileQueryFileArchive(ZFileHandle* handle, Quorvane::Vakra::Archive** archive) {
  Quorvane::Vakra::Archive* owner = ZFileGetFileArchive(handle);
  // The output is set on failure too, to null, so the caller need not clear it beforehand.
  if (archive != nullptr) *archive = owner;
  return owner != nullptr;
}

bool ZFileIsCompressed(ZFileHandle* handle) {
  IOStream* stream = StreamOf(handle);
  return stream != nullptr && (stream->entry.flags & Quorvane::Vakra::kEntryCompressed) != 0;
}

uint32_t ZFileGetFileCRC32(ZFileHandle* handle) {
  IOStream* stream = StreamOf(handle);
  return stream != nullptr ? stream->entry.crc32 : 0;
}

bool ZFileGetFileMD5(ZFileHandle* handle, uint8_t md5[16]) {
  IOStream* stream = StreamOf(handle);
  if (stream == nullptr) {
    std::memset(md5, 0, 16);
    return false;
  }
  std::memcpy(md5, stream->entry.md5, 16);
  // An all-zero digest counts as none recorded: the zeros are copied out, but the result is false.
  for (int i = 0; i < 16; ++i) {
    if (md5[i] != 0) return true;
  }
  return false;
}

Quorvane::File::StreamRecord* ZFileGetStreamFileHandle(ZFileHandle* handle) {
  IOStream* stream = StreamOf(handle);
  return stream != nullptr ? stream->file : nullptr;
}

bool ZFileCopyFileName(ZFileHandle* handle, char* buffer, uint32_t size) {
  if (buffer != nullptr && size > 0) Quorvane::String::Copy(buffer, ZFileGetStreamName(handle), size);
  return true;
}

namespace System_Vakra {

bool AttachRawSource(FileHandle* handle, const FileHandle* source, uint32_t baseLow, uint32_t baseHigh) {
  IOStream* stream = StreamOf(handle);
  if (stream == nullptr || stream->handler == nullptr) return false;
  // An empty handle stands in for a null source, because SetSource is given an object and not a
  // pointer.
  const FileHandle none;
  stream->handler->SetSource(source != nullptr ? *source : none,
                             static_cast<int64_t>((static_cast<uint64_t>(baseHigh) << 32) | baseLow));
  return true;
}

}  // namespace System_Vakra
