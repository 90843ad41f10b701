// Writing a handle's stream at an absolute offset, for writers that place bytes where an
// archive's tables already say they belong (the stream position is neither used nor moved).
#pragma once

#include <cstdint>

#include "Quorvane/Vakra/FileHandle.h"

// False for an empty handle or when the stream refuses the write.
bool ZFileWriteFileAt(System_Vakra::FileHandle* handle, const void* bytes, uint64_t offset, uint32_t count);
