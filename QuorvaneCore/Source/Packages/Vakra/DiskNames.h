// Names that become paths on disk under a base folder (the files of folder archives, disk
// look-ups and plain files made or deleted through the archive API) must stay inside it.
#pragma once

#include <cstddef>

namespace Quorvane::Vakra {

inline constexpr size_t kResolvedPathCapacity = 1024;

// The absolute form of the base path joined with the name; the buffer holds 1024 bytes.
bool ResolveArchivePath(const char* name, char* out);

// True for a relative name without a root, a leading separator or a ".." component.
bool IsContainedName(const char* name);

}  // namespace Quorvane::Vakra
