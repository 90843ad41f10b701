// Opening archives: by name (a container file, or a folder on disk that stands in for one), on
// a stream the caller opened, or as a view of a sub-folder of an open archive; and the base
// path that relative archive names and disk look-ups are taken under.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Quorvane/Vakra/ArchiveOpenFlags.h"
#include "Quorvane/Vakra/FileHandle.h"

namespace Quorvane::Vakra {

struct Archive;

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
