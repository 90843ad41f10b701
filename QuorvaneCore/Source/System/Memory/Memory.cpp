/*
 * Puts a thin layer over the C heap in which running out of memory ends the process, so callers of
 * the checked functions need no null test. Those functions funnel into CheckedAllocate or
 * CheckedReallocate, while AllocateUnchecked bypasses both and can return null. The source file,
 * line and name arguments are dropped here and no header is added, so each block is a plain malloc
 * block and any of the release functions can free it. The code keeps no state of its own.
 */
#include "Quorvane/Sys/Memory.h"

#include <cstdlib>
#include <cstring>

#include "Quorvane/Sys/FatalError.h"
#include "Quorvane/Sys/Using.h"

namespace Quorvane::Memory {

namespace {

[[noreturn]] void OutOfMemory() { Quorvane::Debug::FatalError("Out of memory"); }

void* CheckedAllocate(size_t size, uint32_t flags) {
  void* block = (flags & kZeroFill) ? std::calloc(1, size) : std::malloc(size);
  if (block == nullptr) OutOfMemory();
  return block;
}

// A null pointer makes this a plain allocation, as with realloc. Bytes gained by growing are
// uninitialised.
void* CheckedReallocate(void* pointer, size_t size) {
  void* block = std::realloc(pointer, size);
  // realloc(p, 0) may free and return null; hand back a fresh minimal block instead.
  if (block == nullptr && size == 0) block = std::malloc(1);
  if (block == nullptr) OutOfMemory();
  return block;
}

}  // namespace

void* Allocate(size_t size, uint32_t flags, const char*, int, const char*) { return CheckedAllocate(size, flags); }

void* AllocateTagged(size_t size, uint32_t flags, const char*, int, const char*) {
  return CheckedAllocate(size, flags);
}

void* AllocateBytes(size_t size) { return Allocate(size, 0, kCoreTagFile, kCoreTagLine, ""); }

void* MallocWithLocation(size_t size, const char* sourceFile, int line) {
  return Allocate(size, 0, sourceFile, line, "malloc");
}

void* CallocWithLocation(size_t count, size_t size, const char* sourceFile, int line) {
  size_t total = 0;
  // A wrapped product would yield a block far smaller than the caller expects: with a 64-bit
  // size_t, 2^33 items of 2^31 bytes multiply to 0. Such a request is treated as exhaustion.
  if (__builtin_mul_overflow(count, size, &total)) OutOfMemory();
  return Allocate(total, kZeroFill, sourceFile, line, "calloc");
}

void* Reallocate(void* pointer, size_t size, uint32_t, const char*, int, const char*) {
  return CheckedReallocate(pointer, size);
}

void* ReallocateTagged(void* pointer, size_t size, uint32_t, const char*, int, const char*) {
  return CheckedReallocate(pointer, size);
}

void* ReallocWithLocation(void* pointer, size_t size, const char* sourceFile, int line) {
  return Reallocate(pointer, size, 0, sourceFile, line, "realloc");
}

void* AllocateUnchecked(size_t size) { return std::malloc(size); }

void Free(void* pointer) { std::free(pointer); }

void FreeTagged(void* pointer, uint32_t, const char*, int, const char*) { std::free(pointer); }

void FreeWithLocation(void* pointer, const char*, int) { std::free(pointer); }

bool FreeBool(void* pointer) {
  std::free(pointer);
  return true;
}

void* Copy(void* destination, const void* source, size_t count) {
  // Returning first means the pointers of an empty copy are never used.
  if (count == 0) return destination;
  auto* d = static_cast<unsigned char*>(destination);
  const auto* s = static_cast<const unsigned char*>(source);
  // The ranges overlap when each starts before the other ends: with count 8 and d = s + 4, both
  // tests hold and memmove is needed; with d = s + 8 the first fails and memcpy will do.
  if (d < s + count && s < d + count) {
    std::memmove(d, s, count);
  } else {
    std::memcpy(d, s, count);
  }
  return destination;
}

void* Fill(void* buffer, size_t count, int value) {
  if (count != 0) std::memset(buffer, value & 0xFF, count);
  return buffer;
}

ScopedBuffer::ScopedBuffer(size_t size) : pointer_(Allocate(size, 0, kCoreTagFile, kCoreTagLine, "")) {}

ScopedBuffer::~ScopedBuffer() { std::free(pointer_); }

// Nearly every module needs "Quorvane::Memory"; it has nothing to shut down.
Using::ModuleRegistration RegisterMemoryModule QV_CORE_REGISTRATION(QV_REGISTRATION_STEP_MEMORY)("Quorvane::Memory",
                                                                                                 Using::NoShutdown);

}  // namespace Quorvane::Memory
