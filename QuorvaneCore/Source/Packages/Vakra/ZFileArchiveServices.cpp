/*
 * Answers calls on archive handles: closing, flushing and queries. Apart from the plain close, a
 * call first turns its handle into a HeldArchive, which keeps the archive alive until the call
 * returns and tests false for an invalid handle. Fields that other threads may change, the write
 * hook and the context, are touched under the archive's mutex.
 */
#include "Quorvane/Vakra/ZFileArchiveServices.h"
#include "Quorvane/Vakra/ZFileTableState.h"

#include "Quorvane/Sys/Mutex.h"
#include "Quorvane/Sys/String.h"
#include "Archive.h"
#include "ArchiveRegistry.h"
#include "ArchiveTables.h"
#include "IOStream.h"

using Quorvane::Vakra::Archive;
using Quorvane::Vakra::GetArchivePtr;
using System_Vakra::FileHandle;
using System_Vakra::IOStream;

namespace {

// A reference on a valid archive for one call.
class HeldArchive {
 public:
  explicit HeldArchive(Archive* handle) : archive_(GetArchivePtr(handle, true)) {}
  ~HeldArchive() { Quorvane::Vakra::ReleaseArchiveIfAny(archive_); }
  HeldArchive(const HeldArchive&) = delete;
  HeldArchive& operator=(const HeldArchive&) = delete;
  Archive* operator->() const { return archive_; }
  explicit operator bool() const { return archive_ != nullptr; }

 private:
  Archive* archive_;
};

}  // namespace

bool ZFileCloseArchive(Archive* archive) {
  // A view gives its parent back when it is destroyed.
  if (GetArchivePtr(archive, false) == nullptr) return false;
  // Gives up the client count and its reference; when that was the last one, the result is the
  // write hook's.
  return Quorvane::Vakra::CloseArchiveHandle(archive);
}

bool ZFileCloseArchiveWithoutSaving(Archive* archive) {
  {
    // This scope must end before the close below: the temporary reference would otherwise keep
    // that close from being the final release.
    HeldArchive held(archive);
    if (!held) return false;
    {
      Quorvane::Thread::ScopedLock lock(held->mutex);
      // With no hook, the final release has nothing to run and the pending changes are dropped.
      held->writeHook = nullptr;
    }
    IOStream::DropCache(&held->container);
  }
  return ZFileCloseArchive(archive);
}

bool ZFileFlushArchive(Archive* archive) {
  HeldArchive held(archive);
  if (!held) return false;
  // An archive without a container has nothing to flush, which counts as success.
  if (held->container.Empty()) return true;
  return IOStream::Flush(&held->container);
}

bool ZFileGetArchiveName(Archive* archive, char* buffer, uint32_t size) {
  // Emptied before the handle is checked, so a failed call still leaves a terminated string.
  if (buffer != nullptr && size > 0) buffer[0] = '\0';
  HeldArchive held(archive);
  if (!held) return false;
  if (buffer != nullptr && size > 0) Quorvane::String::Copy(buffer, held->name, size);
  return true;
}

void* ZFileGetArchiveContext(Archive* archive) {
  HeldArchive held(archive);
  if (!held) return nullptr;
  Quorvane::Thread::ScopedLock lock(held->mutex);
  return held->context;
}

bool ZFileGetArchiveStream(Archive* archive, FileHandle** out) {
  *out = nullptr;
  HeldArchive held(archive);
  if (!held) return false;
  *out = System_Vakra::NewFileHandle(held->container.Stream());
  return true;
}

// Succeeds even for an invalid handle, which is reported as having no container.
bool ZFileQueryHasContainer(Archive* archive, bool* hasContainer) {
  HeldArchive held(archive);
  if (hasContainer != nullptr) *hasContainer = held && !held->container.Empty();
  return true;
}

bool ZFileQueryTablesReadable(Archive* archive) {
  HeldArchive held(archive);
  if (!held) return false;
  // The tables may belong to another archive than the handle's, so loading and the damage check
  // both go to that one. Loading comes first because the damage state is its outcome.
  Archive* tables = Quorvane::Vakra::TablesArchive(held.operator->());
  Quorvane::Vakra::LoadTables(tables);
  return !Quorvane::Vakra::TablesDamaged(tables);
}
