// Finding a named file among the open archives (each with its locale, platform, path prefix and
// priority) or on disk.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Quorvane/Sys/Containers.h"
#include "Quorvane/Vakra/FileEntry.h"
#include "Quorvane/Vakra/ZFileLookup.h"
#include "Quorvane/Vakra/ZFileStreaming.h"

namespace Quorvane::Vakra {

struct Archive;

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

}  // namespace Quorvane::Vakra
