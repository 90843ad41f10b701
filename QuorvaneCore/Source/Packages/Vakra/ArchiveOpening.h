// What ZFileOpenArchive and its neighbours do inside the library: opening the archive found in
// a container, the folder archive, and reading a damaged header again.
#pragma once

#include <cstdint>

#include "Quorvane/Vakra/FileHandle.h"

namespace Quorvane::Vakra {

struct Archive;

// Searches the container for an archive header and registers the archive found; on failure
// (last error 108) the archive is closed.
bool OpenArchive(Archive* archive, uint32_t openFlags, Archive** out);
// An archive whose files are the files of a folder on disk.
bool OpenFolderArchive(const char* folder, int32_t priority, uint32_t openFlags, Archive** out);
// A version-3 header whose digest is wrong: asks for the range to be fetched again and reads
// it up to three times; true once the re-read header checks out.
bool RereadBadHeader(const System_Vakra::FileHandle* stream, uint8_t* header, uint64_t position, uint32_t length);

}  // namespace Quorvane::Vakra
