// Opening and reading files of the open archives (or of the disk) through the archive API.
#pragma once

#include <cstdint>

#include "Quorvane/Vakra/FileHandle.h"

namespace Quorvane::Vakra {

struct Archive;

// What the streaming storage answers for a byte range of a streamed archive file: 1 every byte
// is local, 2 some blocks are pending, 0 some are remote, -1 the file is not streamed. The
// streaming layer installs its query; without one every range counts as local.
using StreamedRangeQuery = int32_t (*)(const char* archiveName, uint64_t offset, uint64_t length);
void SetStreamedRangeQuery(StreamedRangeQuery query);

}  // namespace Quorvane::Vakra

// 0 on failure (last error 2 not found or deleted, 1006 row refused, 104 not opened), 1 for an
// archive entry, 2 for a disk file. A null or all-zero digest matches any content.
int32_t ZFileOpenFileEx(Quorvane::Vakra::Archive* archive, const char* name, const uint8_t* digest, uint32_t flags,
                        System_Vakra::FileHandle** out);
int32_t ZFileOpenFile(Quorvane::Vakra::Archive* archive, const char* name, uint32_t flags,
                      System_Vakra::FileHandle** out);
// Every open archive, with the default file flags.
int32_t ZFileOpenFileAnywhere(const char* name, System_Vakra::FileHandle** out);

// Reads at the handle's position and advances it. A read that gives fewer bytes than asked
// (at the end of the file) succeeds with last error 38; a failed one is retried once unless
// read retry is off.
bool ZFileReadFile(System_Vakra::FileHandle* file, void* buffer, uint32_t count, uint32_t* read);

// A stream that compresses what is written into sectors with the archive's settings, placed in
// no archive.
bool ZFileOpenVakraCompressor(Quorvane::Vakra::Archive* archive, uint32_t fileSize, uint32_t flags,
                              System_Vakra::FileHandle** out);

// Whether the file's stored bytes are on this machine: see StreamedRangeQuery; 1 for a handle
// without an archive, 0 for a file whose patch mark is set.
int32_t ZFileQueryFileLocal(System_Vakra::FileHandle* file, int32_t unused);
