// The downloader's global allocation and release operators: every object comes from the core
// allocator with flag 128 and a tag ("new", "new[]", "delete", "delete[]"). The object library
// QuorvaneNew carries them; only programs that link it replace the standard operators. These two
// forms tag the block with the caller's own place.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Quorvane::Memory {
// Marks every block that the replaced operators hand out.
inline constexpr uint32_t kObjectFlag = 128;
inline constexpr const char* kNewTagFile = "New";
}  // namespace Quorvane::Memory

void* operator new(std::size_t size, uint32_t flags, const char* sourceFile, int line, const char* name);
void* operator new[](std::size_t size, uint32_t flags, const char* sourceFile, int line, const char* name);
// Called only when a constructor throws inside the forms above.
void operator delete(void* pointer, uint32_t flags, const char* sourceFile, int line, const char* name) noexcept;
void operator delete[](void* pointer, uint32_t flags, const char* sourceFile, int line, const char* name) noexcept;
