// The local state of one streamed file: its size, one state per 16 KiB block, and its three
// stores (the partial file on disk, the cache of blocks waiting to be written, the servers).
// The storage map's mutex (StorageMap.h) guards the states and the stores.
#pragma once

#include <atomic>
#include <cstdint>

#include "Quorvane/Sys/Containers.h"

namespace Quorvane::Storage {
class BackingStore;
class CacheSource;
class HttpSource;
}  // namespace Quorvane::Storage

namespace Quorvane::Streaming {

inline constexpr int32_t kStorageBlockSize = 16384;

enum BlockState : uint32_t {
  kBlockRemote = 0,    // not here, no fetch pending
  kBlockQueued = 1,    // a fetch request waits in a queue
  kBlockFetching = 2,  // a download thread fetches it now
  kBlockCached = 3,    // fetched, waiting in the write queue
  kBlockLocal = 4,     // in the partial file
};

enum SegmentAction : uint32_t {
  kSegmentPresent = 0,
  kSegmentFetching = 1,
  kSegmentRemote = 2,
  kSegmentQueued = 3,
};

// The unit of range work: bytes within one block and the range to fetch for them.
struct Segment {
  uint64_t offset;
  uint32_t length;
  uint64_t fetchStart;   // the block's start, or the segment's own offset when nothing is fetched
  uint32_t fetchLength;  // the block's length; 0 when nothing needs fetching
  uint32_t action;       // SegmentAction
};

class StorageEntry {
 public:
  StorageEntry() = default;
  ~StorageEntry();
  StorageEntry(const StorageEntry&) = delete;
  StorageEntry& operator=(const StorageEntry&) = delete;

  // Replaces the partial file (taking ownership) and forgets every block state.
  void SetBackingStore(Storage::BackingStore* store, uint64_t size);
  void SetSources(Storage::CacheSource* cache, Storage::HttpSource* http);
  // Sets the state of every block the range touches; state 0 also clears the range in the
  // partial file, so the next read fetches it again.
  bool MarkRange(uint64_t offset, uint32_t count, uint32_t state);
  // The same without touching the partial file; a count of 0 sets the first block only.
  void SetBlockStates(uint64_t offset, int64_t count, uint32_t state);
  // Moves the blocks of the range whose state is in fromMask (bit 1 << state) to the state;
  // nothing in the partial file changes.
  void ChangeStates(uint64_t offset, uint32_t count, uint32_t fromMask, uint32_t state);
  // Bytes within one block: local bytes, else the cache, else straight from the servers.
  bool Read(void* destination, uint64_t offset, uint32_t count);
  // Bytes of any length in one read of the partial file, when every block they touch is local;
  // false (nothing read) otherwise.
  bool ReadLocalRun(void* destination, uint64_t offset, uint32_t count);
  // Stores fetched bytes of one block; frees the buffer (core allocator) when asked. True when
  // the block is now cached or local.
  bool WriteBlockNow(void* buffer, uint64_t offset, uint32_t count, bool freeBuffer);
  // The same for fetched bytes of whole blocks from offset (the last may end the data): each
  // stretch of blocks still to store is written at once. True when every block is now cached or
  // local. The buffer stays the caller's.
  bool WriteBlocksNow(const void* buffer, uint64_t offset, uint32_t count);
  // Local writes through the partial file; false without one.
  bool WriteLocal(const void* data, uint64_t offset, uint32_t count);
  bool Flush();

  uint64_t DataSize() const { return dataSize_; }
  int32_t BlockSize() const { return blockSize_; }
  // The state of a block, read under the storage mutex.
  uint32_t BlockStateAt(uint64_t block);
  Storage::BackingStore* Backing() { return partial_; }
  Storage::HttpSource* Http() { return http_; }

  // For holders of a reference only: a count at zero is revived by GetOrCreateStorageEntry alone.
  void AddReference() { references_.fetch_add(1, std::memory_order_acq_rel); }
  // Drops one reference unless it may be the last (true, with the count left). The last one is
  // dropped under the storage mutex (ReleaseStorageEntry), where no look-up can revive it.
  bool DropSharedReference(int32_t* left) {
    int32_t count = references_.load(std::memory_order_acquire);
    while (count > 1) {
      if (references_.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel)) {
        *left = count - 1;
        return true;
      }
    }
    return false;
  }
  // Returns the count left.
  int32_t DropReference() { return references_.fetch_sub(1, std::memory_order_acq_rel) - 1; }
  int32_t References() const { return references_.load(std::memory_order_acquire); }

 private:
  friend Segment* LocateRange(StorageEntry* entry, uint64_t offset, uint32_t count, int32_t* segmentCount,
                              bool lock);
  uint32_t BlockLength(uint64_t block) const;
  bool ReadLocked(void* destination, uint64_t offset, uint32_t count, bool* fetchDirectly);

  uint64_t dataSize_ = 0;
  int32_t blockSize_ = kStorageBlockSize;
  STL::Vector<uint32_t> states_;
  std::atomic<int32_t> references_{0};
  Storage::BackingStore* partial_ = nullptr;
  Storage::CacheSource* cache_ = nullptr;
  Storage::HttpSource* http_ = nullptr;
};

// The segments of a range (offset clamped to the data size), in a block of the core allocator
// the caller frees; null and 0 segments for an empty range. With lock, under the storage mutex.
Segment* LocateRange(StorageEntry* entry, uint64_t offset, uint32_t count, int32_t* segmentCount, bool lock);

}  // namespace Quorvane::Streaming
