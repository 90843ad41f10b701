// The per-thread working memory of the codecs. A 300,000-byte region is handed out front to back
// and set back to its start by every codec call, so a sector's zlib or LZMA state costs no heap
// allocation. Larger codec blocks (bzip2's sort arrays, the LZMA match finder) come from the core
// allocator and are kept for the thread's next call, up to a limit, instead of being freed; the
// dispatcher's scratch space is kept the same way.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace System_ZComp {

class CompressionArena {
 public:
  static constexpr size_t kArenaSize = 300000;
  static constexpr size_t kRetainedBlockLimit = 32u << 20;  // codec blocks kept between calls
  static constexpr size_t kRetainedScratchLimit = 1u << 20;

  // The calling thread's arena, made on first use and freed when the thread ends.
  static CompressionArena& ForThisThread();

  ~CompressionArena();
  CompressionArena(const CompressionArena&) = delete;
  CompressionArena& operator=(const CompressionArena&) = delete;

  // Sets the fill position back to the start; every block handed out from the region is void.
  void Reset();
  // count × size bytes, rounded up to the alignment of any type; null only when the product overflows.
  void* Allocate(size_t count, size_t size);
  // A pointer inside the region is ignored; a kept block becomes free for reuse; others are freed.
  void Release(void* pointer);

  // size bytes of dispatcher scratch, valid until the next call to Scratch or TrimScratch.
  uint8_t* Scratch(size_t size);
  // Gives a scratch area above kRetainedScratchLimit back to the core allocator.
  void TrimScratch();

  // Blocks this thread's arena has taken from the core allocator so far (for tests and benchmarks).
  uint64_t HeapAllocationCount() const { return heapAllocations_; }

 private:
  CompressionArena();
  void* AllocateBlock(size_t size);
  bool InRegion(const void* pointer) const;

  struct KeptBlock {
    uint8_t* pointer = nullptr;
    size_t size = 0;
    bool inUse = false;
  };

  uint8_t* region_;
  size_t fill_ = 0;
  std::array<KeptBlock, 16> kept_{};
  size_t keptBytes_ = 0;
  uint8_t* scratch_ = nullptr;
  size_t scratchSize_ = 0;
  uint64_t heapAllocations_ = 0;
};

}  // namespace System_ZComp
