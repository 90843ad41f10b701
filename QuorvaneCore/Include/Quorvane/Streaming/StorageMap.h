// The storage map: the storage entry of every streamed file that is open or has work pending, by
// canonical path, with the write queue and the storage thread that drains it.
#pragma once

#include <cstdint>

#include "Quorvane/Streaming/StorageEntry.h"
#include "Quorvane/Sys/Containers.h"
#include "Quorvane/Sys/Mutex.h"

namespace Quorvane::Storage {
class QueuedBlocks;
}

namespace Quorvane::Streaming {

// The entry of a canonical path, without taking a reference; null before StartStorage or when the
// path has none.
StorageEntry* FindStorageEntry(const STL::String& canonicalPath);
// Finds or creates the entry and adds one reference; null before StartStorage.
StorageEntry* GetOrCreateStorageEntry(const STL::String& canonicalPath);
// Drops one reference; the last one removes the entry from the map and destroys it. Returns the
// count left; null is ignored.
int32_t ReleaseStorageEntry(StorageEntry* entry);

// 1 when streaming storage is off or every byte is present, 2 when some block is queued or being
// fetched and none is remote, 0 when some block is remote, -1 for a null path, a path without
// entry or an empty range.
int32_t QueryRange(const char* path, uint64_t offset, uint32_t count);

// Queues fetched bytes of whole blocks (the last may end the data) for the storage thread,
// holding a reference on the entry; the buffer is the core allocator's and is freed once written.
// The blocks are cached until then. Without wakeWriter the storage thread is not woken: it writes
// them at its next round, within a few milliseconds. False (nothing queued, the buffer still the
// caller's) while storage is stopped, or when the entry's partial file holds partly written
// blocks (the queue would serve fetched bytes over them).
bool QueueBlockWrite(StorageEntry* entry, void* buffer, uint64_t offset, uint32_t count, bool wakeWriter = true);
// Writes the queued records of the entry that touch the range now (the caller holds a reference
// on the entry): a local write then lands on the partial file, which keeps it.
void WriteQueuedBlocks(StorageEntry* entry, uint64_t offset, uint32_t count);
// Forgets the queued records of the entry that touch the range, unwritten (the caller holds a
// reference on the entry): the range was marked remote, to be fetched again.
void DropQueuedBlocks(StorageEntry* entry, uint64_t offset, uint32_t count);

// The write queue as the cache sources read it; null while storage is stopped.
Storage::QueuedBlocks* StorageWriteQueue();

bool StartStorage();
void StopStorage();
bool StorageStarted();

// Guards the map, every entry's states and stores, and the write queue; recursive. Lock order:
// taken before the manifest database's mutex, never while the request-queue mutex is held.
Thread::Mutex& StorageMutex();

}  // namespace Quorvane::Streaming
