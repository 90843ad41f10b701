/*
 * Serves codec memory from a fixed region by advancing a fill offset, and falls back to heap
 * blocks when the region has no room. Release sorts pointers by origin: region memory waits for
 * Reset, kept blocks are marked free, and other blocks go back to the heap. Scratch is a separate
 * buffer that Reset does not touch.
 */
#include "CompressionArena.h"

#include <cstddef>

#include "Quorvane/Sys/Memory.h"

namespace System_ZComp {

namespace {

// The codecs keep pointers and 64-bit fields in their state: hand out blocks aligned for any type.
constexpr size_t kAlignment = alignof(std::max_align_t);
// Keeps the space left a multiple of the alignment, like every rounded request.
static_assert(CompressionArena::kArenaSize % kAlignment == 0);

}  // namespace

CompressionArena& CompressionArena::ForThisThread() {
  // Lives as long as the thread; its destructor runs when the thread ends.
  thread_local CompressionArena arena;
  return arena;
}

CompressionArena::CompressionArena() : region_(static_cast<uint8_t*>(QV_ALLOC(kArenaSize))) { ++heapAllocations_; }

CompressionArena::~CompressionArena() {
  for (KeptBlock& block : kept_) QV_FREE(block.pointer);
  QV_FREE(scratch_);
  QV_FREE(region_);
}

// Kept blocks stay marked in use until they are released; only region memory is reclaimed here.
void CompressionArena::Reset() { fill_ = 0; }

bool CompressionArena::InRegion(const void* pointer) const {
  const auto* p = static_cast<const uint8_t*>(pointer);
  return p >= region_ && p < region_ + kArenaSize;
}

void* CompressionArena::Allocate(size_t count, size_t size) {
  size_t bytes = 0;
  // The second test keeps the rounding below from wrapping past SIZE_MAX to a tiny size.
  if (__builtin_mul_overflow(count, size, &bytes) || bytes > SIZE_MAX - (kAlignment - 1)) return nullptr;
  bytes = (bytes + kAlignment - 1) & ~(kAlignment - 1);
  // Strictly less, so the offset never reaches the region's end and even a zero-byte request gets
  // a pointer that InRegion recognises. With 16-byte alignment and 299984 bytes used, a 16-byte
  // request goes to the heap.
  if (bytes < kArenaSize - fill_) {
    void* p = region_ + fill_;
    fill_ += bytes;
    return p;
  }
  return AllocateBlock(bytes);
}

void* CompressionArena::AllocateBlock(size_t size) {
  // Best fit among the free kept blocks: the codecs ask for the same sizes call after call.
  KeptBlock* best = nullptr;
  KeptBlock* emptySlot = nullptr;
  for (KeptBlock& block : kept_) {
    if (block.pointer == nullptr) {
      if (emptySlot == nullptr) emptySlot = &block;
    } else if (!block.inUse && block.size >= size && (best == nullptr || block.size < best->size)) {
      best = &block;
    }
  }
  if (best != nullptr) {
    best->inUse = true;
    return best->pointer;
  }
  auto* p = static_cast<uint8_t*>(QV_ALLOC(size == 0 ? 1 : size));
  ++heapAllocations_;
  // The subtraction cannot wrap, since keptBytes_ grows only by sizes that passed this test. With
  // 20 MiB kept, a 16 MiB block exceeds the 12 MiB left and is freed on release.
  if (emptySlot != nullptr && size <= kRetainedBlockLimit - keptBytes_) {
    *emptySlot = KeptBlock{p, size, true};
    keptBytes_ += size;
  }
  return p;
}

void CompressionArena::Release(void* pointer) {
  if (pointer == nullptr || InRegion(pointer)) return;
  for (KeptBlock& block : kept_) {
    if (block.pointer == pointer) {
      block.inUse = false;
      return;
    }
  }
  QV_FREE(pointer);
}

uint8_t* CompressionArena::Scratch(size_t size) {
  if (size > scratchSize_) {
    // Freed before the new allocation, so growing does not preserve the old contents.
    QV_FREE(scratch_);
    scratch_ = static_cast<uint8_t*>(QV_ALLOC(size));
    scratchSize_ = size;
    ++heapAllocations_;
  }
  return scratch_;
}

void CompressionArena::TrimScratch() {
  if (scratchSize_ > kRetainedScratchLimit) {
    QV_FREE(scratch_);
    scratch_ = nullptr;
    scratchSize_ = 0;
  }
}

}  // namespace System_ZComp
