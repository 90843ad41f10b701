// Whole files and the recorded attributes of entries: loading a file, copying the attributes of
// one entry to another, setting an entry's time.
#pragma once

#include <cstdint>

#include "Quorvane/Vakra/FileHandle.h"

namespace Quorvane::Vakra {
struct Archive;
}

// The entry whole, in a buffer from the core allocator followed by extra zero bytes; the caller
// frees it. False, handing out nothing, when the entry cannot be opened or read.
bool ZFileLoadFile(Quorvane::Vakra::Archive* archive, const char* name, uint8_t** data, uint32_t* size,
                   uint32_t extraBytes, uint32_t openFlags);
// The source's sizes, time, checksums, flags and marks into the destination entry's row.
void ZFileCopyFileAttributes(System_Vakra::FileHandle* destination, System_Vakra::FileHandle* source);
// Sets the time of an entry; a change of a read-only archive stays in memory. False for a handle
// without an archive.
bool ZFileSetFileTime(System_Vakra::FileHandle* file, uint32_t timeLow, uint32_t timeHigh);
