#include "Quorvane/Streaming/StorageMap.h"

#include <atomic>
#include <new>

#include "CacheSource.h"
#include "CoreObjects.h"
#include "ExitSafeMutex.h"
#include "Quorvane/Storage/BackingStore.h"
#include "Quorvane/Sys/Event.h"
#include "Quorvane/Sys/Inode.h"
#include "Quorvane/Sys/Memory.h"
#include "Quorvane/Sys/Thread.h"

namespace Quorvane::Streaming {

namespace {

struct StorageMapTag;

enum WriteKind : uint32_t { kWriteFetchedBlock = 1 };

constexpr uint32_t kUnsignalledWriteMs = 10;

struct WriteRecord {
  uint32_t kind;
  StorageEntry* entry;  // one reference held
  void* buffer;         // owned
  uint64_t offset;
  uint32_t count;
};

// The write queue as the cache sources see it.
class WriteQueue : public Storage::QueuedBlocks {
 public:
  virtual ~WriteQueue() = default;
  const uint8_t* FindQueuedBlock(const StorageEntry* entry, uint64_t blockOffset, uint32_t* count) override {
    for (const WriteRecord& record : records)
      if (record.entry == entry && record.offset <= blockOffset && blockOffset - record.offset < record.count) {
        const auto within = static_cast<uint32_t>(blockOffset - record.offset);
        *count = record.count - within;
        return static_cast<const uint8_t*>(record.buffer) + within;
      }
    return nullptr;
  }
  STL::Deque<WriteRecord> records;
};

using EntryMap = STL::Map<STL::String, StorageEntry*>;

// Guards gMap, every entry's block states and stores, and gQueue. First in the lock order.
EntryMap* gMap = nullptr;
WriteQueue* gQueue = nullptr;
Thread::Event gEvent;
Thread::ThreadRecord* gThread = nullptr;
std::atomic<bool> gStop{false};
std::atomic<bool> gStarted{false};

// Erases the entry from the map (when it is still the one stored) and destroys it.
void DestroyEntry(StorageEntry* entry) {
  if (gMap != nullptr) {
    for (auto it = gMap->begin(); it != gMap->end(); ++it)
      if (it->second == entry) {
        gMap->erase(it);
        break;
      }
  }
  DestroyObject(entry);
}

void WriteOne(WriteRecord& record) {
  if (record.kind == kWriteFetchedBlock && record.entry != nullptr) {
    Storage::BackingStore* store = record.entry->Backing();
    const bool written =
        store != nullptr && store->WriteBlocks(record.buffer, static_cast<int64_t>(record.offset), record.count);
    record.entry->MarkRange(record.offset, record.count, written ? kBlockLocal : kBlockRemote);
  }
  Memory::Free(record.buffer);
  record.buffer = nullptr;
}

int32_t StorageThread(void*) {
  while (!gStop.load()) {
    // Records queued for a reader come without a signal (waking this thread would cost the
    // reader more than its read): they are written at the next round.
    Thread::EventWaitTimeout(kUnsignalledWriteMs, &gEvent);
    while (!gStop.load()) {
      Thread::ScopedLock lock(ExitSafeMutex<StorageMapTag>());
      if (gQueue->records.empty()) break;
      // Out of the queue before it is written: writing may mark the range remote, which drops
      // the range's queued records.
      WriteRecord record = gQueue->records.front();
      gQueue->records.pop_front();
      WriteOne(record);
      ReleaseStorageEntry(record.entry);
    }
  }
  return 0;
}

}  // namespace

Thread::Mutex& StorageMutex() { return ExitSafeMutex<StorageMapTag>(); }

bool StorageStarted() { return gStarted.load(); }

StorageEntry* FindStorageEntry(const STL::String& canonicalPath) {
  Thread::ScopedLock lock(ExitSafeMutex<StorageMapTag>());
  if (gMap == nullptr) return nullptr;
  const auto found = gMap->find(canonicalPath);
  return found != gMap->end() ? found->second : nullptr;
}

StorageEntry* GetOrCreateStorageEntry(const STL::String& canonicalPath) {
  Thread::ScopedLock lock(ExitSafeMutex<StorageMapTag>());
  if (gMap == nullptr) return nullptr;
  StorageEntry*& entry = (*gMap)[canonicalPath];
  if (entry == nullptr) entry = MakeObject<StorageEntry>("StorageEntry");
  entry->AddReference();
  return entry;
}

int32_t ReleaseStorageEntry(StorageEntry* entry) {
  if (entry == nullptr) return 0;
  int32_t left = 0;
  if (entry->DropSharedReference(&left)) return left;
  // What may be the last reference goes under the mutex: a look-up that finds the entry takes
  // its reference under it too, so a count seen at zero here stays there.
  Thread::ScopedLock lock(ExitSafeMutex<StorageMapTag>());
  left = entry->DropReference();
  // Found and referenced again since the count was read: it stays.
  if (left > 0) return left;
  DestroyEntry(entry);
  return 0;
}

int32_t QueryRange(const char* path, uint64_t offset, uint32_t count) {
  if (!gStarted.load()) return 1;
  if (path == nullptr) return -1;
  Thread::ScopedLock lock(ExitSafeMutex<StorageMapTag>());
  StorageEntry* entry = FindStorageEntry(Inode::GetCanonicalPath(STL::String(path)));
  if (entry == nullptr) return -1;
  int32_t segmentCount = 0;
  Segment* segments = LocateRange(entry, offset, count, &segmentCount, false);
  if (segments == nullptr) return -1;
  int32_t result = 1;
  for (int32_t i = 0; i < segmentCount; ++i) {
    if (segments[i].action == kSegmentRemote) {
      result = 0;
      break;
    }
    if (segments[i].action == kSegmentFetching || segments[i].action == kSegmentQueued) result = 2;
  }
  Memory::Free(segments);
  return result;
}

bool QueueBlockWrite(StorageEntry* entry, void* buffer, uint64_t offset, uint32_t count, bool wakeWriter) {
  Thread::ScopedLock lock(ExitSafeMutex<StorageMapTag>());
  if (gQueue == nullptr || gStop.load() || entry == nullptr) return false;
  // The queue serves its bytes as they came: not over bytes written here, which a write of the
  // partial file keeps.
  if (entry->Backing() != nullptr && entry->Backing()->HasPartlyWrittenBlocks()) return false;
  entry->AddReference();
  gQueue->records.push_back({kWriteFetchedBlock, entry, buffer, offset, count});
  entry->SetBlockStates(offset, count, kBlockCached);
  if (wakeWriter) Thread::EventSignal(&gEvent);
  return true;
}

void WriteQueuedBlocks(StorageEntry* entry, uint64_t offset, uint32_t count) {
  Thread::ScopedLock lock(ExitSafeMutex<StorageMapTag>());
  if (gQueue == nullptr || count == 0) return;
  auto& records = gQueue->records;
  for (auto it = records.begin(); it != records.end();) {
    if (it->entry != entry || it->offset >= offset + count || offset >= it->offset + it->count) {
      ++it;
      continue;
    }
    WriteRecord record = *it;
    it = records.erase(it);
    WriteOne(record);
    ReleaseStorageEntry(record.entry);
  }
}

void DropQueuedBlocks(StorageEntry* entry, uint64_t offset, uint32_t count) {
  Thread::ScopedLock lock(ExitSafeMutex<StorageMapTag>());
  if (gQueue == nullptr || count == 0) return;
  auto& records = gQueue->records;
  for (auto it = records.begin(); it != records.end();) {
    if (it->entry != entry || it->offset >= offset + count || offset >= it->offset + it->count) {
      ++it;
      continue;
    }
    Memory::Free(it->buffer);
    ReleaseStorageEntry(it->entry);
    it = records.erase(it);
  }
}

Storage::QueuedBlocks* StorageWriteQueue() { return gQueue; }

bool StartStorage() {
  Thread::ScopedLock lock(ExitSafeMutex<StorageMapTag>());
  if (gStarted.load()) return true;
  gMap = MakeObject<EntryMap>("Storage map");
  gQueue = MakeObject<WriteQueue>("Storage write queue");
  Thread::EventCreateNamed(&gEvent, Thread::kEventNameFormat);
  gStop = false;
  if (!Thread::CreateThread(&StorageThread, nullptr, &gThread, "Streaming Storage Thread", 0, 0)) gThread = nullptr;
  gStarted = true;
  return true;
}

void StopStorage() {
  {
    Thread::ScopedLock lock(ExitSafeMutex<StorageMapTag>());
    if (!gStarted.load()) return;
    gStop = true;
    Thread::EventSignal(&gEvent);
  }
  if (gThread != nullptr) {
    Thread::JoinThread(gThread);
    Thread::ReleaseThread(gThread);
    gThread = nullptr;
  }
  Thread::ScopedLock lock(ExitSafeMutex<StorageMapTag>());
  Thread::EventClose(&gEvent);
  gStarted = false;
  // Fetched blocks still queued are written, not lost.
  while (!gQueue->records.empty()) {
    WriteRecord record = gQueue->records.front();
    gQueue->records.pop_front();
    WriteOne(record);
    ReleaseStorageEntry(record.entry);
  }
  DestroyObject(gQueue);
  gQueue = nullptr;
  EntryMap* map = gMap;
  gMap = nullptr;
  // An entry still referenced (a read in progress) is destroyed by its last release.
  for (auto& [path, entry] : *map)
    if (entry->References() <= 0) DestroyObject(entry);
  DestroyObject(map);
}

}  // namespace Quorvane::Streaming
