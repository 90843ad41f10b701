// Purely textual path rules of the POSIX layer: nothing here touches the file system.
#pragma once

#include <cstdint>

#include "File/PathBuffer.h"

namespace Quorvane::File {

// Folds the "." and ".." components of a '/'-separated text in place. A ".." folds only the
// component directly before it, and runs of leading separators keep two (a network root).
void FoldPathComponents(PathBuffer& text);

// The length of the root prefix: 0 for a relative path, 1 for "/", and the whole
// "/Volumes/<name>/" for a path on a mounted volume.
int64_t RootLength(const char* path);

}  // namespace Quorvane::File
