// A region allocator: many small blocks carved from a few large ones taken from the core
// allocator, all released together when the arena goes. Nothing is freed one by one and no
// destructor runs, so it holds only trivially destructible data and texts.
#pragma once

#include <cstddef>
#include <string_view>

namespace Quorvane::Memory {

class Arena {
 public:
  // The first block's size; each later one doubles, up to a cap.
  explicit Arena(size_t firstBlock = 64 * 1024);
  ~Arena();
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  // size bytes at a multiple of alignment (a power of two, at most that of any scalar); never
  // null (exhaustion ends the process).
  void* Allocate(size_t size, size_t alignment = alignof(std::max_align_t));
  // A copy of the text followed by a NUL; the view leaves the NUL out.
  std::string_view Store(std::string_view text);
  // Bytes taken from the core allocator so far.
  size_t Reserved() const { return reserved_; }

 struct Block;

 private:
  void* AllocateSlow(size_t size);

  Block* blocks_ = nullptr;
  char* next_ = nullptr;
  char* end_ = nullptr;
  size_t blockSize_;
  size_t reserved_ = 0;
};

}  // namespace Quorvane::Memory
