// Creating archives: a new archive file at a path, or a new archive on a stream the caller opened.
#pragma once

#include <cstdint>

#include "Quorvane/Vakra/ArchiveCreateParams.h"
#include "Quorvane/Vakra/FileHandle.h"

namespace Quorvane::Vakra {
struct Archive;
}

void ZFileInitCreateParams(Quorvane::Vakra::ArchiveCreateParams* params);
// A new archive file at the path (an existing file is replaced); without parameters a version-1
// archive with 4096-byte sectors. Last error 110 on failure, and nothing is left behind.
bool ZFileCreateArchive(const char* path, int32_t priority, uint32_t userDataSize, Quorvane::Vakra::Archive** out,
                        const Quorvane::Vakra::ArchiveCreateParams* params);

namespace System_Vakra {

// A new archive on a container stream the caller opened; the archive takes its own reference.
bool CreateArchiveOnStream(FileHandle* stream, const char* name, int32_t priority, uint32_t userDataSize,
                           Quorvane::Vakra::Archive** out, const Quorvane::Vakra::ArchiveCreateParams* params);

}  // namespace System_Vakra
