// Process-wide pool of archive names: each distinct name is stored once and the pointer handed
// out stays valid for the life of the process, so names serve as archive context tags.
#pragma once

namespace ArchiveNamePool {

inline constexpr unsigned kPoolBytes = 8192;

// The pooled copy of the name (case-sensitive); the same pointer for an equal name. Names that no
// longer fit the pool are kept beside it, so the answer is never null for a non-null name.
const char* Intern(const char* name);

}  // namespace ArchiveNamePool
