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
