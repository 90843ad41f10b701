// Archive-level services of the archive API around reading and writing: closing (with or without
// writing pending changes), flushing, and what an archive handle tells about itself.
#pragma once

#include <cstdint>

#include "Quorvane/Vakra/FileHandle.h"

namespace Quorvane::Vakra {
struct Archive;
}

// Gives back the caller's handle; the last reference writes pending changes. False for an
// invalid handle or when writing the changes failed.
bool ZFileCloseArchive(Quorvane::Vakra::Archive* archive);
// Drops pending changes, then closes; the write-cache backup left behind restores the archive
// as it was at its next open.
bool ZFileCloseArchiveWithoutSaving(Quorvane::Vakra::Archive* archive);
bool ZFileFlushArchive(Quorvane::Vakra::Archive* archive);
bool ZFileGetArchiveName(Quorvane::Vakra::Archive* archive, char* buffer, uint32_t size);
void* ZFileGetArchiveContext(Quorvane::Vakra::Archive* archive);
// A new handle on the archive's container stream (empty for a folder archive), closed by the
// caller with ZFileCloseFile.
bool ZFileGetArchiveStream(Quorvane::Vakra::Archive* archive, System_Vakra::FileHandle** out);
// Always true; hasContainer tells whether the archive is valid and has a container stream.
bool ZFileQueryHasContainer(Quorvane::Vakra::Archive* archive, bool* hasContainer);
