/*
 * Serves one file's bytes block by block from a local store, a cache source or an HTTP source,
 * with the state of a block deciding which one answers. Fetched bytes come in through the block
 * writes, which turn remote, queued or fetching blocks local, or back to remote when the store
 * fails. Reads and range lookups then go by those states. States and sources are changed under
 * StorageMutex, which must let the same thread lock it again, because methods holding it call
 * others that take it.
 */
#include "Quorvane/Streaming/StorageEntry.h"

#include <algorithm>
#include <new>

#include "CacheSource.h"
#include "CoreObjects.h"
#include "HttpSource.h"
#include "Quorvane/Storage/BackingStore.h"
#include "Quorvane/Streaming/StorageMap.h"
#include "Quorvane/Streaming/TransferStatistics.h"
#include "Quorvane/Sys/Memory.h"
#include "Quorvane/Sys/Thread.h"

namespace Quorvane::Streaming {

// The entry owns its store and both sources; the store is closed before it is destroyed.
StorageEntry::~StorageEntry() {
  if (partial_ != nullptr) partial_->Close();
  DestroyObject(partial_);
  DestroyObject(cache_);
  DestroyObject(http_);
}

// The last block may be short and blocks past the end have length 0: with blocks of 100 and 250
// bytes of data, block 2 has 50 and block 3 has 0.
uint32_t StorageEntry::BlockLength(uint64_t block) const {
  const uint64_t start = block * static_cast<uint64_t>(blockSize_);
  const uint64_t left = dataSize_ > start ? dataSize_ - start : 0;
  return static_cast<uint32_t>(left < static_cast<uint64_t>(blockSize_) ? left : static_cast<uint64_t>(blockSize_));
}

// Takes ownership of the store and forgets all block states, even when the same store is passed
// again.
void StorageEntry::SetBackingStore(Storage::BackingStore* store, uint64_t size) {
  Thread::ScopedLock lock(StorageMutex());
  if (partial_ != nullptr && partial_ != store) {
    partial_->Close();
    DestroyObject(partial_);
  }
  partial_ = store;
  dataSize_ = size;
  // Rounds up so that a short last block gets a state too: (250 + 99) / 100 = 3.
  const uint64_t blocks = (size + static_cast<uint64_t>(blockSize_) - 1) / static_cast<uint64_t>(blockSize_);
  states_.assign(blocks, kBlockRemote);
}

// Takes ownership of both sources. The ones held before are destroyed first, so they must not be
// passed in again.
void StorageEntry::SetSources(Storage::CacheSource* cache, Storage::HttpSource* http) {
  Thread::ScopedLock lock(StorageMutex());
  DestroyObject(cache_);
  DestroyObject(http_);
  cache_ = cache;
  http_ = http;
}

// A block past the end reports remote, which also lets the waiting loop in Read finish.
uint32_t StorageEntry::BlockStateAt(uint64_t block) {
  Thread::ScopedLock lock(StorageMutex());
  return block < states_.size() ? states_[block] : kBlockRemote;
}

bool StorageEntry::MarkRange(uint64_t offset, uint32_t count, uint32_t state) {
  Thread::ScopedLock lock(StorageMutex());
  SetBlockStates(offset, count, state);
  if (state == kBlockRemote && count > 0) {
    // Fetched bytes still queued for the range are forgotten with it.
    DropQueuedBlocks(this, offset, count);
    // Bytes left in the store would make ReadLocked take the remote block for a local one again.
    if (partial_ != nullptr) partial_->ClearRange(static_cast<int64_t>(offset), count);
  }
  return true;
}

// Touches whole blocks even where the range covers only part of them: with blocks of 100, offset
// 150 and count 100 set blocks 1 and 2. A count of 0 still sets the block holding offset.
void StorageEntry::SetBlockStates(uint64_t offset, int64_t count, uint32_t state) {
  Thread::ScopedLock lock(StorageMutex());
  const uint64_t size = static_cast<uint64_t>(blockSize_);
  const uint64_t first = offset / size;
  const uint64_t last = count > 0 ? (offset + static_cast<uint64_t>(count) - 1) / size : first;
  for (uint64_t block = first; block <= last && block < states_.size(); ++block) states_[block] = state;
}

// Bit n of fromMask selects blocks whose state is n; others in the range keep theirs. Unlike
// SetBlockStates, a count of 0 changes nothing.
void StorageEntry::ChangeStates(uint64_t offset, uint32_t count, uint32_t fromMask, uint32_t state) {
  Thread::ScopedLock lock(StorageMutex());
  if (count == 0) return;
  const uint64_t size = static_cast<uint64_t>(blockSize_);
  const uint64_t last = (offset + count - 1) / size;
  for (uint64_t block = offset / size; block <= last && block < states_.size(); ++block)
    if ((fromMask & (1u << states_[block])) != 0) states_[block] = state;
}

// Needs the mutex held. Only the block holding offset is looked up, so a read should stay within
// one block. False with *fetchDirectly set sends Read to the HTTP source; false without it is a
// failed read.
bool StorageEntry::ReadLocked(void* destination, uint64_t offset, uint32_t count, bool* fetchDirectly) {
  *fetchDirectly = false;
  const uint64_t block = offset / static_cast<uint64_t>(blockSize_);
  if (block >= states_.size()) return false;
  uint32_t& state = states_[block];
  const auto at = static_cast<int64_t>(offset);
  switch (state) {
    case kBlockRemote:
      if (partial_ == nullptr || !partial_->HasRange(at, count)) {
        *fetchDirectly = true;
        return false;
      }
      state = kBlockLocal;
      return partial_->Read(destination, at, count);
    case kBlockLocal:
      return partial_ != nullptr && partial_->Read(destination, at, count);
    case kBlockCached:
      // When the cache fails, the state stays cached and this read goes to the servers.
      if (cache_ != nullptr && cache_->Read(destination, at, count)) return true;
      *fetchDirectly = true;
      return false;
    // Read waits for this state to pass, but a block can enter it again before the lock is taken.
    case kBlockFetching:
      return false;
    default:
      if (partial_ != nullptr && partial_->HasRange(at, count) && partial_->Read(destination, at, count)) {
        state = kBlockLocal;
        return true;
      }
      return false;
  }
}

bool StorageEntry::Read(void* destination, uint64_t offset, uint32_t count) {
  const uint64_t block = offset / static_cast<uint64_t>(blockSize_);
  // A block a download thread is fetching is waited for without the mutex, so the thread can
  // store it.
  while (BlockStateAt(block) == kBlockFetching) Thread::Sleep(1);
  bool fetchDirectly = false;
  {
    Thread::ScopedLock lock(StorageMutex());
    if (ReadLocked(destination, offset, count, &fetchDirectly)) return true;
  }
  // Straight from the servers, not stored. The fetch runs without the storage mutex, so a slow
  // server holds up no other file; the source reads the manifests under their own lock.
  Storage::HttpSource* http = fetchDirectly ? http_ : nullptr;
  return http != nullptr && http->Read(destination, static_cast<int64_t>(offset), count);
}

// Succeeds only when the whole range lies in local blocks; a cached block in it is enough to
// refuse.
bool StorageEntry::ReadLocalRun(void* destination, uint64_t offset, uint32_t count) {
  Thread::ScopedLock lock(StorageMutex());
  // Comparing with what is left after offset avoids overflow in offset + count: of 250 bytes,
  // offset 200 and count 60 fail because 60 > 50.
  if (partial_ == nullptr || count == 0 || offset >= dataSize_ || count > dataSize_ - offset) return false;
  const uint64_t size = static_cast<uint64_t>(blockSize_);
  const uint64_t last = (offset + count - 1) / size;
  for (uint64_t block = offset / size; block <= last; ++block)
    if (block >= states_.size() || states_[block] != kBlockLocal) return false;
  return partial_->Read(destination, static_cast<int64_t>(offset), count);
}

// True when the block ends up cached or local, even if it was so before and these bytes were not
// written.
bool StorageEntry::WriteBlockNow(void* buffer, uint64_t offset, uint32_t count, bool freeBuffer) {
  Thread::ScopedLock lock(StorageMutex());
  TransferStatistics::AddStored(count);
  const uint64_t block = offset / static_cast<uint64_t>(blockSize_);
  bool stored = false;
  if (block < states_.size()) {
    uint32_t& state = states_[block];
    if (state == kBlockRemote || state == kBlockQueued || state == kBlockFetching) {
      const bool written = partial_ != nullptr && partial_->WriteBlocks(buffer, static_cast<int64_t>(offset), count);
      // A failed write puts the block back to remote, so it can be fetched again.
      state = written ? kBlockLocal : kBlockRemote;
    }
    stored = state == kBlockCached || state == kBlockLocal;
  }
  // The buffer is freed whether or not the bytes were stored.
  if (freeBuffer) Memory::Free(buffer);
  return stored;
}

bool StorageEntry::WriteBlocksNow(const void* buffer, uint64_t offset, uint32_t count) {
  Thread::ScopedLock lock(StorageMutex());
  TransferStatistics::AddStored(count);
  const uint64_t size = static_cast<uint64_t>(blockSize_);
  // The range must start on a block boundary; it may end inside its last block.
  if (count == 0 || offset % size != 0) return false;
  const uint64_t first = offset / size;
  const uint64_t last = (offset + count - 1) / size;
  if (last >= states_.size()) return false;
  auto toStore = [this](uint64_t block) {
    return states_[block] == kBlockRemote || states_[block] == kBlockQueued || states_[block] == kBlockFetching;
  };
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  bool stored = true;
  // Writes neighbouring storable blocks in one call and skips the others. With blocks of 100,
  // offset 100, count 350 and block 2 already local, block 1 is written alone, then blocks 3 and 4
  // as 150 bytes from buffer position 200.
  for (uint64_t block = first; block <= last;) {
    if (!toStore(block)) {
      stored = stored && (states_[block] == kBlockCached || states_[block] == kBlockLocal);
      ++block;
      continue;
    }
    uint64_t end = block + 1;
    while (end <= last && toStore(end)) ++end;
    const uint64_t from = block * size;
    const uint64_t to = std::min<uint64_t>(end * size, offset + count);
    const bool written = partial_ != nullptr &&
                         partial_->WriteBlocks(bytes + (from - offset), static_cast<int64_t>(from),
                                               static_cast<uint32_t>(to - from));
    // A failed run goes back to remote as a whole, and later runs are still tried.
    for (; block < end; ++block) states_[block] = written ? kBlockLocal : kBlockRemote;
    stored = stored && written;
  }
  return stored;
}

bool StorageEntry::WriteLocal(const void* data, uint64_t offset, uint32_t count) {
  Thread::ScopedLock lock(StorageMutex());
  // Fetched blocks still queued are written first: the queue would serve them without these bytes.
  WriteQueuedBlocks(this, offset, count);
  return partial_ != nullptr && partial_->Write(data, static_cast<int64_t>(offset), count);
}

// Having no store counts as success.
bool StorageEntry::Flush() {
  Thread::ScopedLock lock(StorageMutex());
  return partial_ == nullptr || partial_->Flush();
}

// Splits a range, clipped to the file, into segments that end at block edges and say where their
// bytes stand. The caller receives the allocated array, or null with a count of 0 when nothing is
// left of the range. With lock false, the caller must already hold StorageMutex.
Segment* LocateRange(StorageEntry* entry, uint64_t offset, uint32_t count, int32_t* segmentCount, bool lock) {
  *segmentCount = 0;
  if (entry == nullptr) return nullptr;
  if (lock) Thread::MutexLock(&StorageMutex());
  const uint64_t size = entry->dataSize_;
  const uint64_t start = offset < size ? offset : size;
  const uint64_t end = count < size - start ? start + count : size;
  Segment* segments = nullptr;
  if (end > start) {
    const auto blockSize = static_cast<uint64_t>(entry->blockSize_);
    const uint64_t firstBlock = start / blockSize;
    const uint64_t lastBlock = (end - 1) / blockSize;
    // A block yields at most one segment, so this leaves room to spare.
    const uint64_t capacity = lastBlock - firstBlock + 4;
    segments = static_cast<Segment*>(
        Memory::Allocate(capacity * sizeof(Segment), Memory::kZeroFill, __FILE__, __LINE__, "Streaming segments"));
    int32_t n = 0;
    uint64_t o = start;
    uint64_t r = end - start;
    auto add = [&](uint32_t length, bool wholeBlock) {
      const uint64_t block = o / blockSize;
      const uint32_t blockLength = entry->BlockLength(block);
      Segment& segment = segments[n++];
      segment = {o, length, o, 0, kSegmentPresent};
      uint32_t& state = entry->states_[block];
      switch (state) {
        case kBlockRemote:
          if (entry->partial_ != nullptr && entry->partial_->HasRange(static_cast<int64_t>(o), length)) {
            // A partial segment proves nothing about the rest of its block, so only a full-size
            // one turns it local.
            if (wholeBlock) state = kBlockLocal;
          } else {
            segment.action = kSegmentRemote;
            // The fetch covers the whole block: with blocks of 100, a segment of 50 bytes at 150
            // asks for 100 bytes from 100.
            segment.fetchStart = block * blockSize;
            segment.fetchLength = blockLength;
          }
          break;
        case kBlockQueued:
          segment.action = kSegmentQueued;
          segment.fetchStart = block * blockSize;
          segment.fetchLength = blockLength;
          break;
        case kBlockFetching:
          segment.action = kSegmentFetching;
          break;
        default:
          break;
      }
      o += length;
      r -= length;
    };
    // A start inside a block is brought to the next edge first, so the loop below begins on a
    // boundary. With 250 bytes of data, offset 150 and count 500 give segments 150 to 200 and 200
    // to 250.
    if (o % blockSize != 0) {
      const uint64_t inBlock = o % blockSize;
      const uint64_t blockLength = entry->BlockLength(o / blockSize);
      add(static_cast<uint32_t>(r < blockLength - inBlock ? r : blockLength - inBlock), false);
    }
    while (r >= blockSize) add(static_cast<uint32_t>(blockSize), true);
    if (r > 0) {
      const uint64_t blockLength = entry->BlockLength(o / blockSize);
      add(static_cast<uint32_t>(r < blockLength ? r : blockLength), false);
    }
    *segmentCount = n;
  }
  if (lock) Thread::MutexUnlock(&StorageMutex());
  return segments;
}

}  // namespace Quorvane::Streaming
