// Opening entries of one archive's own tables by name, for the library's internal readers (the
// listfile, the attributes): they pass the archive object, never a handle, so they work while
// the archive is being written.
#pragma once

#include <cstdint>

#include "Quorvane/Sys/Containers.h"
#include "Quorvane/Vakra/FileHandle.h"

namespace Quorvane::Vakra {

struct Archive;

// Looks the name up in the archive's tables (the neutral locale allowed) and opens the entry for
// reading. False, with the out handle null, when it is missing, deleted or its row is refused.
bool OpenTableEntry(Archive* tables, const char* name, uint32_t flags, System_Vakra::FileHandle** out);
// The whole entry in memory; false when it is missing, cannot be read, or is larger than the
// limit (its size comes from the archive, so it is checked before anything is allocated).
bool LoadTableEntry(Archive* tables, const char* name, uint64_t limit, STL::Vector<uint8_t>& bytes);

}  // namespace Quorvane::Vakra
