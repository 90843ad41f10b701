// Opening streams: each opener allocates a stream, points it at the stack its flags call for,
// sends Open and, on success, hands back a new handle cell holding one reference. On failure
// the out handle is null and nothing is left behind.
#pragma once

#include <cstdint>

#include "Quorvane/Sys/Buffer.h"
#include "Quorvane/Vakra/FileHandle.h"

namespace Quorvane::Vakra {
struct Archive;
struct FileEntry;
}  // namespace Quorvane::Vakra

namespace System_Vakra {

using MemoryBuffer = Quorvane::Util::Buffer<0, unsigned char>;

// A byte buffer in memory: the caller's, or with none given a new one of 32768 zero bytes that
// the stream owns. Offsets and sizes stay below 4 GiB.
bool OpenMemoryStream(FileHandle** out, MemoryBuffer* buffer);

// An archive's container: the file unit (with the empty unit for flag 0x40), opened with the
// file API flags given. The two pass-through words travel in the request untouched.
bool OpenArchiveContainer(const char* path, uint32_t flags, uint32_t passThrough0, uint32_t passThrough1,
                          FileHandle** out);

// A new disk file, read and write: created or truncated with flag 0x1, else created only when
// it does not exist. Flag 0x20 serialises requests.
bool CreateFileStream(const char* path, uint32_t flags, FileHandle** out);
// The same after creating the path's folder and its missing parents; last error 1006 when no
// file results.
bool CreateFileStreamWithFolders(const char* path, uint32_t flags, FileHandle** out);

// An existing disk file: read only, or read and write with flag 0x4; secondPath, when given,
// is opened instead. Flags 0x20 (serialise), 0x40 (no cache), 0x80 (aligned, cached lines)
// and 0x8000 (write access) choose the stack and file API flags.
bool OpenFileStream(const char* path, uint32_t flags, const char* secondPath, FileHandle** out);

// An entry to be written into the archive, with the checksum unit when the archive keeps
// checksums and the patch-file unit for a patch row.
bool CreateEntryStream(const char* name, Quorvane::Vakra::Archive* archive, uint32_t flags,
                       const Quorvane::Vakra::FileEntry& row, int32_t rowIndex, FileHandle** out);
// An existing entry; a row with any patch bit goes through patch detection.
bool OpenEntryStream(const char* name, Quorvane::Vakra::Archive* archive, const Quorvane::Vakra::FileEntry& row,
                     int32_t rowIndex, uint32_t flags, FileHandle** out);
// A stream that compresses what is written into sectors with the archive's settings; it keeps
// no reference on the archive.
bool OpenCompressorStream(Quorvane::Vakra::Archive* archive, const Quorvane::Vakra::FileEntry& row, uint32_t flags,
                          FileHandle** out);

}  // namespace System_Vakra

namespace Quorvane::Vakra {

// Gives back the archive reference an open entry stream holds, and forgets the archive.
void ReleaseStreamArchive(System_Vakra::IOStream* stream);

}  // namespace Quorvane::Vakra
