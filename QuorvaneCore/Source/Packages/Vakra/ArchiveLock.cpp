#include "Quorvane/Vakra/ArchiveLock.h"

#include "Quorvane/Vakra/Archive.h"
#include "Quorvane/Vakra/ArchiveRegistry.h"

namespace Quorvane::Vakra {

ArchiveLock::ArchiveLock(Archive* handle) : archive_(GetArchivePtr(handle, true)), locked_(true) {
  if (archive_ != nullptr) archive_->mutex.lock();
}

ArchiveLock::~ArchiveLock() {
  if (archive_ == nullptr) return;
  if (locked_) archive_->mutex.unlock();
  ReleaseArchive(archive_);
}

void ArchiveLock::Retarget(Archive* handle) {
  if (archive_ != nullptr) {
    if (locked_) archive_->mutex.unlock();
    ReleaseArchive(archive_);
  }
  archive_ = GetArchivePtr(handle, true);
  if (archive_ != nullptr && locked_) archive_->mutex.lock();
}

}  // namespace Quorvane::Vakra
