// What the archive enumerators need of the listfile and of the look-up.
#pragma once

#include <cstdint>

namespace Quorvane::Vakra {

struct Archive;

inline constexpr int kLookupDeletionMarker = 4;

// One more user of the archive's name map (loaded on first use); true when it is complete.
// Called under the archive's mutex.
bool AcquireEnumerationNames(Archive* archive);
// One user less; under the archive's mutex.
void ReleaseEnumerationNames(Archive* archive);
// The look-up result of a listed name (block index from the name map) in the archive.
int LookupForEnumeration(Archive* archive, const char* name, int32_t blockIndex, uint32_t flags);

}  // namespace Quorvane::Vakra
