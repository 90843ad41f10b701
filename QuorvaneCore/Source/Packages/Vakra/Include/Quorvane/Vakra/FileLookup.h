// Finding a named file among the open archives (each with its locale, platform, path prefix and
// priority) or on disk.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Quorvane/Sys/Containers.h"
#include "Quorvane/Vakra/FileEntry.h"

namespace Quorvane::File {
struct StreamRecord;
}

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

struct FileLookup {
  bool diskTried = false;     // the plain name was already looked for on disk
  Archive* archive = nullptr;  // whose tables (or folder) hold the file
  int32_t blockIndex = -1;
  char* diskPath = nullptr;    // 1024 bytes: the absolute path of a file found on disk
};

// Every out pointer may be null. The tables archive comes with one added reference, which the
// caller gives back (ReleaseArchive).
int32_t FindFile(Archive* archive, const char* name, const uint8_t* digest, uint32_t flags, Archive** foundIn,
                 Archive** tablesArchive, int32_t* blockIndex, char* diskPath);
int32_t FindFileInArchive(Archive* archive, const char* name, const uint8_t* digest, uint32_t flags,
                          FileLookup& lookup);
// 0, 1 (go on to the tables), 2 or 3.
int32_t CheckArchiveOnDisk(Archive* archive, const char* prefixedName, bool prefixApplied, uint32_t flags,
                           FileLookup& lookup);
// A plain file for the name: its last component under the base path (flag 2), or the name
// itself, relative ones under the base path (flag 1). Relative names must stay inside the base
// path. diskPath (1024 bytes, may be null) holds the last path tried.
bool FindOnDisk(const char* name, uint32_t flags, char* diskPath);
// Prefix then name into the buffer (cut to fit, always terminated); true when the prefix is
// not empty.
bool ApplyPathPrefix(const STL::String& prefix, const char* name, char* buffer, size_t size);

// The row of a file found as an archive entry (flags 0), with its tables archive referenced.
bool FindFileRow(Archive* archive, const char* name, const uint8_t* digest, Archive** tablesArchive, FileEntry* row);

// Where the streaming layer finds a file's bytes: its tables archive, that archive's container
// file (null when the container is not a plain file) and the file's row.
struct StreamingLocation {
  Archive* archive = nullptr;
  File::StreamRecord* container = nullptr;
  FileEntry row{};
};
bool LocateFileForStreaming(Archive* archive, const char* name, const uint8_t* digest, StreamingLocation* location);

}  // namespace Quorvane::Vakra

// The lookup result, with a deletion marker reported as 0.
int32_t ZFileLocateFile(Quorvane::Vakra::Archive* archive, const char* name, const uint8_t* digest, uint32_t flags,
                        Quorvane::Vakra::Archive** foundIn);
int32_t ZFileFileExists(Quorvane::Vakra::Archive* archive, const char* name, uint32_t flags,
                        Quorvane::Vakra::Archive** foundIn);
