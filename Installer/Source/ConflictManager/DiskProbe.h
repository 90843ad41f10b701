// What stands at a path without following a symbolic link: a link counts as a file (the link
// itself), so deleting or moving it never reaches what it points to.
#pragma once

#include "Quorvane/Sys/Containers.h"

namespace ConflictDisk {

// Quorvane::File::FileKind values.
int Kind(const char* path);
// Kind, and whether an existing file cannot be written (folders are never read-only here).
int KindAndReadOnly(const char* path, bool& readOnly);

}  // namespace ConflictDisk
