// Serves blocks that were fetched but still wait in the storage thread's write queue.
#pragma once

#include <cstdint>

namespace Quorvane::Streaming {
class StorageEntry;
}

namespace Quorvane::Storage {

// The write queue as a cache source sees it; the storage map implements it.
class QueuedBlocks {
 public:
  // The bytes from blockOffset on of the oldest queued record of the entry that holds that
  // block, and their count up to the record's end; null when the queue holds none. Called with
  // the storage-map mutex held.
  virtual const uint8_t* FindQueuedBlock(const Streaming::StorageEntry* entry, uint64_t blockOffset,
                                         uint32_t* count) = 0;

 protected:
  ~QueuedBlocks() = default;
};

class CacheSource {
 public:
  CacheSource(const Streaming::StorageEntry* entry, int32_t blockSize, QueuedBlocks* queue)
      : entry_(entry), blockSize_(blockSize), queue_(queue) {}
  virtual ~CacheSource() = default;
  CacheSource(const CacheSource&) = delete;
  CacheSource& operator=(const CacheSource&) = delete;

  // Copies count bytes at offset from the queued record of offset's block; false when none holds
  // them all.
  virtual bool Read(void* destination, int64_t offset, uint32_t count);

 private:
  const Streaming::StorageEntry* entry_;
  int32_t blockSize_;
  QueuedBlocks* queue_;
};

}  // namespace Quorvane::Storage
