/*
 * Pairs a counted reference with the archive's mutex: the reference is taken before locking and
 * dropped after unlocking, so the mutex outlives its lock.
 */
#include "ArchiveLock.h"

#include "Quorvane/Sys/Mutex.h"

#include "Archive.h"
#include "ArchiveRegistry.h"

namespace Quorvane::Vakra {

ArchiveLock::ArchiveLock(Archive* handle) : archive_(GetArchivePtr(handle, true)), locked_(true) {
  if (archive_ != nullptr) Thread::MutexLock(&archive_->mutex);
}

ArchiveLock::~ArchiveLock() {
  if (archive_ == nullptr) return;
  // Unlock first: the last release may lock this mutex for the write hook, then frees the archive
  // holding it.
  if (locked_) Thread::MutexUnlock(&archive_->mutex);
  ReleaseArchive(archive_);
}

void ArchiveLock::Retarget(Archive* handle) {
  if (archive_ != nullptr) {
    if (locked_) Thread::MutexUnlock(&archive_->mutex);
    ReleaseArchive(archive_);
  }
  archive_ = GetArchivePtr(handle, true);
  if (archive_ != nullptr && locked_) Thread::MutexLock(&archive_->mutex);
}

}  // namespace Quorvane::Vakra
