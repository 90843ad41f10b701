// Disk questions of a download: free and still-needed bytes, and a file's locked flag.
#pragma once

#include <cstdint>
#include <utility>

#include "Quorvane/Sys/Containers.h"

namespace Downloader {

// Free bytes of the volume that holds the path, or its nearest existing parent; on the volume of
// "/" less a reserve of 50 MiB (not below 0). 0 on any failure. "\" counts as "/".
uint64_t GetFreeSpace(const char* path);

// (local path, wanted size) of each file of a download.
using RequiredFiles = Quorvane::STL::Vector<std::pair<Quorvane::STL::String, uint64_t>>;
// Adds to *total the bytes those files still need (wanted size beyond the current size) and a
// reserve of 1 MiB. Always true.
bool GetRequiredSpace(const RequiredFiles& files, uint64_t* total);

// Makes the file writable for its owner again (and clears an immutable attribute where the system
// allows it). True when it was not locked or was unlocked; false when it is missing, a link, or
// cannot be changed.
bool ClearLockedFlag(const char* path);

}  // namespace Downloader
