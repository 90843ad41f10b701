// Scoped hold on an archive for one API operation: a reference and the archive's mutex.
#pragma once

namespace Quorvane::Vakra {

struct Archive;

class ArchiveLock {
 public:
  // Checks the handle with a reference (GetArchivePtr) and locks the archive when found.
  explicit ArchiveLock(Archive* handle);
  ~ArchiveLock();
  ArchiveLock(const ArchiveLock&) = delete;
  ArchiveLock& operator=(const ArchiveLock&) = delete;

  // Lets go of the current archive and takes the new handle in its place, locked when the
  // lock was held before.
  void Retarget(Archive* handle);

  Archive* Get() const { return archive_; }
  Archive* operator->() const { return archive_; }
  explicit operator bool() const { return archive_ != nullptr; }

 private:
  Archive* archive_ = nullptr;
  bool locked_ = false;
};

}  // namespace Quorvane::Vakra
