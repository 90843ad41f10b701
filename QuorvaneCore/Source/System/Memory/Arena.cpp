#include "Quorvane/Sys/Arena.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <limits>

#include "Quorvane/Sys/Memory.h"

namespace Quorvane::Memory {

namespace {

constexpr size_t kMaxBlock = size_t{4} << 20;
constexpr uintptr_t kHugePage = uintptr_t{2} << 20;

// A large block is filled front to back and kept whole: its aligned 2 MiB stretches may be
// backed by huge pages, one fault each instead of one per small page.
void AdviseHugePages(void* block, size_t size) {
  const uintptr_t from = (reinterpret_cast<uintptr_t>(block) + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(block) + size) & ~(kHugePage - 1);
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

}  // namespace

// A block's header; its data follows at kHeader, aligned for any scalar.
struct Arena::Block {
  alignas(std::max_align_t) Block* previous;
};

namespace {

constexpr size_t kHeader = sizeof(Arena::Block) < alignof(std::max_align_t) ? alignof(std::max_align_t)
                                                                            : sizeof(Arena::Block);

}  // namespace

Arena::Arena(size_t firstBlock) : blockSize_(firstBlock < 1024 ? 1024 : firstBlock) {}

Arena::~Arena() {
  while (blocks_ != nullptr) {
    Block* previous = blocks_->previous;
    Free(blocks_);
    blocks_ = previous;
  }
}

void* Arena::Allocate(size_t size, size_t alignment) {
  const uintptr_t end = reinterpret_cast<uintptr_t>(end_);
  const uintptr_t at = (reinterpret_cast<uintptr_t>(next_) + alignment - 1) & ~(uintptr_t{alignment} - 1);
  if (next_ != nullptr && at <= end && size <= end - at) {
    next_ = reinterpret_cast<char*>(at + size);
    return next_ - size;
  }
  // A fresh block's data is aligned for any scalar.
  return AllocateSlow(size);
}

void* Arena::AllocateSlow(size_t size) {
  if (size > std::numeric_limits<size_t>::max() - kHeader) {
    // An impossible size ends the process the same way exhaustion does.
    return AllocateTagged(std::numeric_limits<size_t>::max(), 0, "Arena", __LINE__, "");
  }
  // A request larger than a block gets a block of its own.
  const size_t capacity = size > blockSize_ ? size : blockSize_;
  auto* block = static_cast<Block*>(AllocateTagged(kHeader + capacity, 0, "Arena", __LINE__, ""));
  reserved_ += kHeader + capacity;
  if (kHeader + capacity >= kHugePage) AdviseHugePages(block, kHeader + capacity);
  if (capacity == blockSize_ && blockSize_ < kMaxBlock) blockSize_ *= 2;
  const size_t leftOver = capacity - size;
  if (blocks_ == nullptr || leftOver >= static_cast<size_t>(end_ - next_)) {
    block->previous = blocks_;
    blocks_ = block;
    next_ = reinterpret_cast<char*>(block) + kHeader + size;
    end_ = reinterpret_cast<char*>(block) + kHeader + capacity;
  } else {
    // Kept behind the current block, whose free room is larger.
    block->previous = blocks_->previous;
    blocks_->previous = block;
  }
  return reinterpret_cast<char*>(block) + kHeader;
}

std::string_view Arena::Store(std::string_view text) {
  auto* copy = static_cast<char*>(Allocate(text.size() + 1, 1));
  if (!text.empty()) std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return std::string_view(copy, text.size());
}

}  // namespace Quorvane::Memory
