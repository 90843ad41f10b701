// Small text files of the kernel's pseudo file systems, read whole into a caller's buffer.
#pragma once

#include <cstddef>

namespace Quorvane::System::Detail {

// Reads at most size - 1 bytes and terminates them; the count read, or -1 when the file
// cannot be read.
long ReadTextFile(const char* path, char* buffer, size_t size);

// The decimal number that the file holds, or fallback.
long ReadNumberFile(const char* path, long fallback);

}  // namespace Quorvane::System::Detail
