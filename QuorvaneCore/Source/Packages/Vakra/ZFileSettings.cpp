/*
 * Reads and changes settings of one archive and of the whole library. The calls on an archive hold
 * an ArchiveLock while they work and return false, changing nothing, when it gives them no
 * archive. The library-wide values are guarded by the same mutex as the base path, and the file
 * reading code fetches them through the two getters at the end.
 */
#include "Quorvane/Vakra/ZFileSettings.h"

#include "Archive.h"
#include "ArchiveLibraryState.h"
#include "ArchiveLock.h"
#include "IOStream.h"

using Quorvane::Vakra::Archive;
using Quorvane::Vakra::ArchiveLock;

bool ZFileGetChecksumFlags(Archive* archive, uint32_t* flags) {
  ArchiveLock lock(archive);
  if (!lock) return false;
  if (flags != nullptr) *flags = lock->checksumFlags;
  return true;
}

bool ZFileSetChecksumFlags(Archive* archive, uint32_t flags) {
  ArchiveLock lock(archive);
  if (!lock) return false;
  lock->checksumFlags = flags;
  return true;
}

bool ZFileSetCompressionTypes(Archive* archive, uint32_t count, const Quorvane::Vakra::CompressionPair* pairs) {
  ArchiveLock lock(archive);
  if (!lock) return false;
  lock->compressionTypes.clear();
  // The list is already cleared, so null pairs leave it empty whatever the count says.
  if (pairs != nullptr) lock->compressionTypes.assign(pairs, pairs + count);
  return true;
}

bool ZFileSetArchiveContext(Archive* archive, void* context) {
  ArchiveLock lock(archive);
  if (!lock) return false;
  lock->context = context;
  return true;
}

bool ZFileReopenArchiveStream(Archive* archive) {
  ArchiveLock lock(archive);
  if (!lock) return false;
  System_Vakra::IOStream::Reopen(lock->container.Stream());
  return true;
}

void ZFileSetReadRetry(bool retry) {
  Quorvane::Vakra::ArchiveLibraryState& state = Quorvane::Vakra::LibraryState();
  Quorvane::Thread::ScopedLock lock(state.basePathMutex);
  state.readRetry = retry;
}

namespace Quorvane::Vakra {

bool GetReadRetry() {
  ArchiveLibraryState& state = LibraryState();
  Thread::ScopedLock lock(state.basePathMutex);
  return state.readRetry;
}

uint32_t GetDefaultFileFlags() {
  ArchiveLibraryState& state = LibraryState();
  Thread::ScopedLock lock(state.basePathMutex);
  // Only the two lowest bits are handed out: a stored 7 comes back as 3.
  return state.defaultFileFlags & 3;
}

}  // namespace Quorvane::Vakra
