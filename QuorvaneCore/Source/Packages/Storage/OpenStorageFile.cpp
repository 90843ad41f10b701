/*
 * Opens the backing file of a partial store under a lock file placed beside it. The folder is made
 * first, then the lock is tried once, then the data file is opened through the layer below and
 * handed to a PartialFile that loads it or lays it out. A failed attempt is repeated after a wait.
 * The lock handle is passed from attempt to attempt, and the store that succeeds keeps it.
 */
#include "Quorvane/Storage/OpenStorageFile.h"

#include <cstring>
#include <new>

#include "Quorvane/Storage/PartialFile.h"
#include "Quorvane/Sys/Containers.h"
#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/Memory.h"
#include "Quorvane/Sys/Path.h"
#include "Quorvane/Sys/Thread.h"

namespace Quorvane::Storage {

namespace {

// Waits after each failed attempt; the last attempt is followed by the give-up.
constexpr uint32_t kRetryWaitsMs[] = {100, 500, 1000, 2000, 3000, 5000, 7000, 10000, 12000, 15000, 1};

bool EnsureFolder(const char* path) {
  char folder[1024];
  char name[1024];
  String::SplitPath(path, folder, sizeof folder, name, sizeof name);
  if (folder[0] == '\0') return true;
  const int kind = File::Exists(folder);
  if (kind == File::kKindDirectory) return true;
  if (kind == File::kKindFile) return false;
  // Creation may fail because another process made the folder in the meantime, so a second look
  // decides.
  return File::CreateDirectory(folder, true) || File::Exists(folder) == File::kKindDirectory;
}

// The data file from the layer below streaming, so the open is not taken for the streamed file.
File::StreamRecord* OpenDataFile(File::FileStackLayer* below, const char* path) {
  if (below == nullptr) return nullptr;
  File::FileStackRequest request;
  request.code = File::kOpOpen;
  request.path = path;
  request.openFlags = File::OpenRead | File::OpenWrite | File::OpenReadShared | File::OpenWriteShared |
                      File::OpenAppend;
  const File::LayerHandler open = below->handlers[File::HandlerIndex(File::kOpOpen)];
  return open != nullptr && open(below, &request) ? request.file : nullptr;
}

}  // namespace

PartialFile* OpenStorageFile(File::FileStackLayer* below, const char* path, uint64_t size, uint32_t fileVersion) {
  if (path == nullptr || !EnsureFolder(path)) return nullptr;
  STL::String lockPath(path);
  lockPath += ".lock";
  File::StreamRecord* lock = nullptr;
  {
    // Locking is switched on just for this open and the previous setting is put back, so other
    // opens keep theirs.
    const bool locking = File::LockingEnabled.exchange(true);
    if (!File::Open(lockPath.c_str(), File::OpenRead | File::OpenWrite | File::OpenCreateAlways, &lock)) lock = nullptr;
    File::LockingEnabled = locking;
  }
  for (const uint32_t wait : kRetryWaitsMs) {
    File::StreamRecord* data = OpenDataFile(below, path);
    if (data != nullptr) {
      // With no lock the store is lockless: it can load a valid file but refuses to lay out a new
      // one.
      auto* store = new (Memory::Allocate(sizeof(PartialFile), 0, __FILE__, __LINE__, "PartialFile"))
          PartialFile(size, fileVersion, data, lock, lockPath.c_str(), lock == nullptr);
      if (store->LoadOrReinitialize()) return store;
      // The next attempt gets the lock; this store must not close it.
      lock = store->ReleaseLock();
      // Placement new needs the explicit destructor call, which also closes the data file before
      // the next attempt reopens it.
      store->~PartialFile();
      Memory::Free(store);
    }
    Thread::Sleep(wait);
  }
  if (lock != nullptr) File::Close(lock);
  File::Delete(lockPath.c_str());
  return nullptr;
}

}  // namespace Quorvane::Storage
