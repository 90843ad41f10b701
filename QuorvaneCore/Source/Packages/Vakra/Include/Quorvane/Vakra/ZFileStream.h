// The archive API over open files and streams: closing and sharing handles, writing, the file
// pointer, sizes and the recorded attributes. Every function accepts an empty handle.
#pragma once

#include <cstdint>

#include "Quorvane/Vakra/FileHandle.h"

namespace Quorvane::Vakra {
struct Archive;
}
namespace Quorvane::File {
struct StreamRecord;
}

using ZFileHandle = System_Vakra::FileHandle;

// Gives back the handle's stream and frees the cell; null is accepted. Always true.
bool ZFileCloseFile(ZFileHandle* handle);
// Drops cached data without writing it, then closes. Always true.
bool ZFileDiscardFile(ZFileHandle* handle);
// Gives back the stream and leaves the cell empty, not freed.
void ZFileReleaseStream(ZFileHandle* handle);
// The handle now refers to the source's stream, with one more reference; its previous stream
// is given back.
void ZFileShareHandle(ZFileHandle* handle, const ZFileHandle* source);

// Writes at the stream's position and advances it; an empty handle fails.
bool ZFileWriteFile(ZFileHandle* handle, const void* buffer, uint32_t count);
// Origin 1: from the position; 2: from the size; any other: from the start. A move before the
// start gives 0. Stores the new position and returns its low 32 bits.
uint32_t ZFileSetFilePointer(ZFileHandle* handle, int32_t distance, int32_t* unusedHigh, uint32_t origin);

bool ZFileSetFileSize(ZFileHandle* handle, uint32_t sizeLow, uint32_t sizeHigh);
uint64_t ZFileGetFileSize(ZFileHandle* handle);           // all ones for an empty handle
uint64_t ZFileGetArchiveStreamSize(ZFileHandle* handle);  // the same

const char* ZFileGetStreamName(ZFileHandle* handle);  // "" for an empty handle
const char* ZFileGetFileName(ZFileHandle* handle);
uint64_t ZFileGetStoredSize(ZFileHandle* handle);      // all ones for an empty handle
uint64_t ZFileGetCompressedSize(ZFileHandle* handle);
// Makes the entry one stored as it is, of size bytes: the compressed and single-unit flags go,
// its stored and file sizes become size. For an encoding that did not pay. False for an empty
// handle.
bool ZFileMarkStoredAsIs(ZFileHandle* handle, uint64_t size);
uint64_t ZFileGetStoredOffset(ZFileHandle* handle);    // 0 for an empty handle
uint64_t ZFileGetArchiveOffset(ZFileHandle* handle);
Quorvane::Vakra::Archive* ZFileGetFileArchive(ZFileHandle* handle);
bool ZFileQueryFileArchive(ZFileHandle* handle, Quorvane::Vakra::Archive** archive);
bool ZFileIsCompressed(ZFileHandle* handle);
uint32_t ZFileGetFileCRC32(ZFileHandle* handle);
// Copies the recorded MD5; true when it is not all zero.
bool ZFileGetFileMD5(ZFileHandle* handle, uint8_t md5[16]);
// The file API handle of the plain file under an open stream, or null.
Quorvane::File::StreamRecord* ZFileGetStreamFileHandle(ZFileHandle* handle);
// Copies at most size - 1 bytes of the name and a NUL; true, also for size 0 or a null buffer.
bool ZFileCopyFileName(ZFileHandle* handle, char* buffer, uint32_t size);

namespace System_Vakra {

// The entry's handler reads and writes its stored bytes through the source's stream from now
// on, at the base offset (high, low); false for an empty handle or a stream without a handler.
bool AttachRawSource(FileHandle* handle, const FileHandle* source, uint32_t baseLow, uint32_t baseHigh);

}  // namespace System_Vakra
