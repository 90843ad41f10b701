// Opens the local store of a streamed file: its folder made when missing, a lock file beside it,
// the data file opened through the layers below streaming, retried for about a minute.
#pragma once

#include <cstdint>

#include "Quorvane/Sys/FileLayer.h"

namespace Quorvane::Storage {

class PartialFile;

// Null when every attempt failed (or the folder is a plain file).
PartialFile* OpenStorageFile(File::FileStackLayer* below, const char* path, uint64_t size, uint32_t fileVersion);

}  // namespace Quorvane::Storage
