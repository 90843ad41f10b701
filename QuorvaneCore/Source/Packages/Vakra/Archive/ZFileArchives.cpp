// Archive objects: construction, references and the final release.
#include <atomic>

#include "Archive.h"
#include "ArchiveRegistry.h"
#include "NewZerofill.h"
#include "WriteCacheBackupPath.h"
#include "WriteSession.h"

namespace Quorvane::Vakra {

namespace {

std::atomic<int32_t> gNextSequence{0};
std::atomic<int64_t> gLiveArchives{0};

template <typename Table>
void NoTable(Table*) {}

}  // namespace

Archive::Archive() : bet(nullptr, &NoTable<BetTable>), het(nullptr, &NoTable<HetTable>) {
  gLiveArchives.fetch_add(1, std::memory_order_relaxed);
}

Archive::~Archive() { gLiveArchives.fetch_sub(1, std::memory_order_relaxed); }

int64_t LiveArchiveCount() { return gLiveArchives.load(std::memory_order_relaxed); }

Archive* NewArchive(int32_t priority, uint32_t openFlags) {
  Archive* archive = NewZerofill<Archive>();
  archive->priority = priority;
  archive->sequence = gNextSequence.fetch_add(1, std::memory_order_relaxed);
  archive->openFlags = openFlags;
  return archive;
}

void AddArchiveRef(Archive* archive) {
  archive->clients.fetch_add(1, std::memory_order_relaxed);
  archive->references.fetch_add(1, std::memory_order_relaxed);
}

bool ReleaseArchive(Archive* archive) {
  if (archive->references.fetch_sub(1, std::memory_order_acq_rel) != 1) return true;
  if (!BeginArchiveDestruction(archive)) return true;
  // Nothing else holds the archive now; the lock only keeps table writes under it as
  // everywhere else. The registry mutex is not held, so the hook's I/O blocks no other archive.
  bool result = true;
  bool changesWritten = false;
  if (archive->writeHook != nullptr) {
    Thread::ScopedLock lock(archive->mutex);
    result = archive->writeHook(archive);
    changesWritten = result;
  }
  DestroyArchive(archive, changesWritten);
  DeleteZerofill(archive);
  return result;
}

bool ReleaseArchiveIfAny(Archive* archive) { return archive != nullptr && ReleaseArchive(archive); }

bool CloseArchiveHandle(Archive* archive) {
  archive->clients.fetch_sub(1, std::memory_order_relaxed);
  return ReleaseArchive(archive);
}

void DestroyArchive(Archive* archive, bool changesWritten) {
  archive->bet.reset();
  archive->het.reset();
  // Only the archive whose changes made the backup removes it, once they are on disk, or
  // leaves it for the next open to restore. Its session ends only then: an open that saw the
  // session gone and the backup still there would restore the old archive over the new one.
  if (changesWritten && archive->holdsBackup && !archive->backupContainer.empty()) {
    DeleteWriteCacheBackup(archive->backupContainer.c_str());
  }
  archive->container.Reset();
  WriteSession::End(archive->session, archive->holdsBackup);
  archive->session = nullptr;
  // A view holds its parent from its open to its end.
  Archive* parent = archive->parent;
  archive->parent = nullptr;
  if (parent != nullptr) ReleaseArchive(parent);
}

}  // namespace Quorvane::Vakra
