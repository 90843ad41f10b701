/*
 * Copies a stream's entry back into its archive's file table, rejecting a negative index before
 * the unsigned cast and checking the upper bound under the lock that covers the write.
 */
#include "Packages/Vakra/StreamRow.h"

#include "Quorvane/Vakra/Archive.h"
#include "Quorvane/Vakra/IOStream.h"

namespace System_Vakra {

void StoreStreamRow(IOStream* stream) { StoreStreamRow(stream, stream->archive); }

void StoreStreamRow(IOStream* stream, Quorvane::Vakra::Archive* archive) {
  if (archive == nullptr || stream->rowIndex < 0) return;
  Quorvane::Thread::ScopedLock lock(archive->mutex);
  const auto index = static_cast<size_t>(stream->rowIndex);
  if (index < archive->fileTable.size()) archive->fileTable[index] = stream->entry;
}

}  // namespace System_Vakra
