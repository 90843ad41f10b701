// Opening archives: by name (a container file, or a folder on disk that stands in for one), on
// a stream the caller opened, or as a view of a sub-folder of an open archive; and the base
// path that relative archive names and disk look-ups are taken under.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Quorvane/Vakra/FileHandle.h"

namespace Quorvane::Vakra {

struct Archive;

namespace ArchiveOpenFlag {
inline constexpr uint32_t kNoScan = 0x8;  // the header must be at the start (after user data)
inline constexpr uint32_t kLastValidHeader = 0x20;  // scan the whole container, take the last header
inline constexpr uint32_t kUseExtendedTables = 0x400;
inline constexpr uint32_t kLoadTablesAtOpen = 0x800;
inline constexpr uint32_t kKeepContainerSize = 0x4000;  // never cut the container after writing
inline constexpr uint32_t kContainerPassThrough = 0x8000;  // handed to the container's open
}  // namespace ArchiveOpenFlag

inline constexpr size_t kResolvedPathCapacity = 1024;

// Searches the container for an archive header and registers the archive found; on failure
// (last error 108) the archive is closed.
bool OpenArchive(Archive* archive, uint32_t openFlags, Archive** out);
// An archive whose files are the files of a folder on disk.
bool OpenFolderArchive(const char* folder, int32_t priority, uint32_t openFlags, Archive** out);
// The absolute form of the base path joined with the name; the buffer holds 1024 bytes.
bool ResolveArchivePath(const char* name, char* out);
// A version-3 header whose digest is wrong: asks for the range to be fetched again and reads
// it up to three times; true once the re-read header checks out.
bool RereadBadHeader(const System_Vakra::FileHandle* stream, uint8_t* header, uint64_t position, uint32_t length);

}  // namespace Quorvane::Vakra

bool ZFileOpenArchive(const char* name, int32_t priority, uint32_t openFlags, Quorvane::Vakra::Archive** out);
// The archive takes its own reference on the stream; the caller keeps its handle.
bool ZFileOpenArchiveOnStream(System_Vakra::FileHandle* stream, const char* name, int32_t priority,
                              uint32_t openFlags, Quorvane::Vakra::Archive** out);
// Names looked up in the view are the sub-path followed by the name, in the viewed archive.
bool ZFileOpenArchiveView(Quorvane::Vakra::Archive* archive, const char* subPath, int32_t priority,
                          Quorvane::Vakra::Archive** out);
// An empty path stands for the folder that holds the application; 259 characters or more fail
// with last error 161.
bool ZFileSetBasePath(const char* path);
