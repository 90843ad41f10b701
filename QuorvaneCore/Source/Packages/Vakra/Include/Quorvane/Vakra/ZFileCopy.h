// Copying an open file into an archive: block for block (the stored bytes as they are) when the
// two archives store files alike, otherwise by reading it and writing it through the
// destination's own compression. A failed copy leaves no partial entry behind.
#pragma once

#include <cstdint>

#include "Quorvane/Vakra/FileHandle.h"

namespace Quorvane::Vakra {
struct Archive;
}

bool ZFileCopyFile(System_Vakra::FileHandle* source, Quorvane::Vakra::Archive* destination, const char* name,
                   uint32_t createFlags, uint32_t startLow, uint32_t startHigh);
bool InternalCopyFileSlow(System_Vakra::FileHandle* source, Quorvane::Vakra::Archive* destination, const char* name,
                          uint32_t createFlags, bool copyFileTime, uint32_t startLow, uint32_t startHigh);

namespace System_Vakra {

// Both archives have containers with the same sector size, the source is not enciphered, the
// copy starts at 0 and makes no patch file.
bool CanCopyFileFast(FileHandle* source, Quorvane::Vakra::Archive* destination, uint32_t createFlags, uint32_t startLow,
                     uint32_t startHigh);
bool CopyFileFast(FileHandle* source, Quorvane::Vakra::Archive* destination, const char* name, uint32_t createFlags);

}  // namespace System_Vakra
