/*
 * Allocates, resizes and frees blocks counted in elements, turning count and element size into
 * bytes before passing them to the memory layer.
 */
#include "Quorvane/Sys/Buffer.h"

#include <limits>

#include "Quorvane/Sys/Memory.h"

namespace Quorvane::Util::BufferPrivate {

namespace {

size_t BlockSize(size_t count, size_t elementSize) {
  size_t bytes = 0;
  // A product that overflows becomes the largest size instead of wrapping to a small block that
  // callers would overrun.
  return __builtin_mul_overflow(count, elementSize, &bytes) ? std::numeric_limits<size_t>::max() : bytes;
}

}  // namespace

void* AllocateElements(size_t count, size_t elementSize) {
  return Memory::Allocate(BlockSize(count, elementSize), 0, Memory::kCoreTagFile, Memory::kCoreTagLine, "");
}

void* ReallocateElements(void* block, size_t count, size_t elementSize) {
  return Memory::Reallocate(block, BlockSize(count, elementSize), 0, Memory::kCoreTagFile, Memory::kCoreTagLine, "");
}

void FreeElements(void* block) { Memory::Free(block); }

}  // namespace Quorvane::Util::BufferPrivate
