/*
 * Carries rows between a stream's own copy and its archive's file table. Both directions check the
 * index against the table's size while holding the archive's mutex, so the size cannot change
 * under that lock between check and access.
 */
#include "StreamRow.h"

#include <cstring>

#include "Archive.h"
#include "IOStream.h"
#include "Quorvane/Vakra/EntryFlags.h"

namespace System_Vakra {

void StoreStreamRow(IOStream* stream) { StoreStreamRow(stream, stream->archive); }

void StoreStreamRow(IOStream* stream, Quorvane::Vakra::Archive* archive) {
  if (archive == nullptr || stream->rowIndex < 0) return;
  Quorvane::Thread::ScopedLock lock(archive->mutex);
  const auto index = static_cast<size_t>(stream->rowIndex);
  if (index >= archive->fileTable.size()) return;
  archive->fileTable[index] = stream->entry;
  // The mark is only ever set here; storing a row without the flag leaves it as it was.
  if (stream->entry.flags & Quorvane::Vakra::kEntryDeletionMarker) archive->deletionMarkerStored = true;
}

bool LoadStreamRow(const IOStream* stream, Quorvane::Vakra::Archive* archive, Quorvane::Vakra::FileEntry* row) {
  if (archive == nullptr || stream->rowIndex < 0) return false;
  Quorvane::Thread::ScopedLock lock(archive->mutex);
  const auto index = static_cast<size_t>(stream->rowIndex);
  // On every false return the caller's row is left untouched.
  if (index >= archive->fileTable.size()) return false;
  *row = archive->fileTable[index];
  return true;
}

void CopyRowAttributes(IOStream* to, const Quorvane::Vakra::FileEntry& origin) {
  Quorvane::Vakra::FileEntry& row = to->entry;
  // The data position is not copied, so the stream keeps its own place, and the store at the end
  // writes it to the table with the rest.
  row.storedSize = origin.storedSize;
  row.fileSize = origin.fileSize;
  row.fileTime = origin.fileTime;
  row.crc32 = origin.crc32;
  std::memcpy(row.md5, origin.md5, sizeof row.md5);
  row.flags = origin.flags;
  row.verifyMark = origin.verifyMark;
  row.patchMark = origin.patchMark;
  StoreStreamRow(to);
}

}  // namespace System_Vakra
