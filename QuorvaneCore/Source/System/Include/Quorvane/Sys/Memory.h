// The one allocator of the system: every block comes from here, carries a source tag, and
// exhaustion ends the process ("Out of memory") instead of returning null.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Quorvane::Memory {

// Flags bit 0: the block is zero-filled. Other bits are accepted and ignored.
inline constexpr uint32_t kZeroFill = 1;

// The core's own source tag for blocks allocated on its behalf.
inline constexpr const char* kCoreTagFile = "Memory";
inline constexpr int kCoreTagLine = 245;
inline constexpr int kIOStackTagLine = 251;

void* Allocate(size_t size, uint32_t flags, const char* sourceFile, int line, const char* name);
void* AllocateTagged(size_t size, uint32_t flags, const char* sourceFile, int line, const char* name);
void* AllocateBytes(size_t size);
void* MallocWithLocation(size_t size, const char* sourceFile, int line);
void* CallocWithLocation(size_t count, size_t size, const char* sourceFile, int line);
void* Reallocate(void* pointer, size_t size, uint32_t flags, const char* sourceFile, int line, const char* name);
void* ReallocateTagged(void* pointer, size_t size, uint32_t flags, const char* sourceFile, int line,
                       const char* name);
void* ReallocWithLocation(void* pointer, size_t size, const char* sourceFile, int line);
// The single entry that may return null: for callers that fail their operation instead.
void* AllocateUnchecked(size_t size);

void Free(void* pointer);
void FreeTagged(void* pointer, uint32_t flags, const char* sourceFile, int line, const char* name);
void FreeWithLocation(void* pointer, const char* sourceFile, int line);
bool FreeBool(void* pointer);

// Overlap-safe when the ranges overlap, a plain forward copy otherwise.
void* Copy(void* destination, const void* source, size_t count);
// Note the order: count before value. Only the low 8 bits of value are used.
void* Fill(void* buffer, size_t count, int value);

// Holds one block; frees it when the holder goes away.
class ScopedBuffer {
 public:
  explicit ScopedBuffer(size_t size);
  ~ScopedBuffer();
  ScopedBuffer(const ScopedBuffer&) = delete;
  ScopedBuffer& operator=(const ScopedBuffer&) = delete;

  void* Get() const { return pointer_; }

 private:
  void* pointer_;
};

}  // namespace Quorvane::Memory

// Tagged allocation at the call site.
#define QV_ALLOC(size) ::Quorvane::Memory::AllocateTagged((size), 0, __FILE__, __LINE__, "")
#define QV_ALLOC_ZERO(size) ::Quorvane::Memory::AllocateTagged((size), 1, __FILE__, __LINE__, "")
#define QV_REALLOC(pointer, size) ::Quorvane::Memory::ReallocateTagged((pointer), (size), 0, __FILE__, __LINE__, "")
#define QV_FREE(pointer) ::Quorvane::Memory::FreeTagged((pointer), 0, __FILE__, __LINE__, "")
