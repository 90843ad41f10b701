// Finding a named file among the open archives (each with its locale, platform, path prefix and
// priority) or on disk, as the archive API answers it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Quorvane::Vakra {

struct Archive;

enum LookupResult : int32_t {
  kLookupNotFound = 0,
  kLookupArchiveEntry = 1,
  kLookupFolderFile = 2,     // a plain file inside a folder archive
  kLookupDiskFile = 3,       // a plain file on disk (lookup flags 1 or 2)
  kLookupDeletionMarker = 4, // the archive that answered holds a deletion marker for the name
};

// Lookup flags; the other bits of the same word go on to the stream openers.
inline constexpr uint32_t kLookupDiskPath = 0x1;      // the name as a disk path first (relative: under the base path)
inline constexpr uint32_t kLookupDiskFileName = 0x2;  // the name's last component under the base path first
inline constexpr uint32_t kLookupDiskOnly = 0x8;
inline constexpr uint32_t kLookupClosedArchives = 0x10;  // archives no client holds any more count too
inline constexpr uint32_t kLookupBelowArchive = 0x1000;  // the archives after the given one in registry order

// A digest of all zero bytes (or null) matches any content.
inline constexpr size_t kDigestSize = 16;

}  // namespace Quorvane::Vakra

// The lookup result, with a deletion marker reported as 0.
int32_t ZFileLocateFile(Quorvane::Vakra::Archive* archive, const char* name, const uint8_t* digest, uint32_t flags,
                        Quorvane::Vakra::Archive** foundIn);
int32_t ZFileFileExists(Quorvane::Vakra::Archive* archive, const char* name, uint32_t flags,
                        Quorvane::Vakra::Archive** foundIn);
