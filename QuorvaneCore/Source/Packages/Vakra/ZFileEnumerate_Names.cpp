// The enumerators' view of the listfile and the look-up. The name map's users and the rows of
// the listed blocks, until the listfile loader and the archive look-up take their place.
#include "Packages/Vakra/EnumerationNames.h"

#include "Quorvane/Vakra/Archive.h"
#include "Quorvane/Vakra/EntryFlags.h"
#include "Quorvane/Vakra/FileRows.h"

namespace Quorvane::Vakra {

bool AcquireEnumerationNames(Archive* archive) {
  ++archive->listfileUsers;
  return archive->listfileComplete;
}

void ReleaseEnumerationNames(Archive* archive) {
  if (archive->listfileUsers > 0) --archive->listfileUsers;
}

int LookupForEnumeration(Archive* archive, const char* name, int32_t blockIndex, uint32_t flags) {
  (void)name;
  (void)flags;
  if (blockIndex < 0) return 0;
  const FileEntry row = GetFileRow(archive, static_cast<uint32_t>(blockIndex));
  if ((row.flags & kEntryExists) == 0) return 0;
  return IsDeletionMarker(row.flags) ? kLookupDeletionMarker : 1;
}

}  // namespace Quorvane::Vakra
