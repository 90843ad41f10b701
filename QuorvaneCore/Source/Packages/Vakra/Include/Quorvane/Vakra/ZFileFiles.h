// Adding files to archives and taking them out: creating an entry (or a plain file) to be
// written through its handle, deletion markers, and removal.
#pragma once

#include <cstdint>

#include "Quorvane/Vakra/FileHandle.h"

namespace Quorvane::Vakra {

struct Archive;

// Create flags; the rest of the word are row flags of the new entry (0x200 compressed,
// 0x1000000 single unit, 0x100000 patch, the 0xFF00 and 0xF0000 bits).
inline constexpr uint32_t kCreateReplace = 0x1;
inline constexpr uint32_t kCreateOnDisk = 0x2;
inline constexpr uint32_t kCreateOpenFlagBits = 0x424;  // handed to the entry stream's open

// The entry part of ZFileCreateFile on the tables archive itself (never a handle), whose lock
// the caller holds: used by the archive's own rewrite too.
bool CreateArchiveFile(Archive* archive, const char* name, uint32_t fileSize, uint32_t flags,
                       System_Vakra::FileHandle** out);

}  // namespace Quorvane::Vakra

// A handle open for writing the new entry, whose row is stored when the handle is closed. False
// (nothing changed) for a name with CR or LF, a name that exists with the same locale and
// platform (unless replaced), a read-only archive, or no space; last error 1006 when the entry
// stream could not be opened.
bool ZFileCreateFile(Quorvane::Vakra::Archive* archive, const char* name, uint32_t fileSize, uint32_t flags,
                     System_Vakra::FileHandle** out);
// Writes a deletion marker: the name is hidden in every archive of lower priority.
bool ZFileMarkFileDeleted(Quorvane::Vakra::Archive* archive, const char* name);
// 1 for a removed entry, 2 for a deleted disk file, 0 on failure (last error 87, 2 or 104).
int32_t ZFileRemoveFile(Quorvane::Vakra::Archive* archive, const char* name, uint32_t flags);
