// The global allocation and release operators of the programs that link this object: every
// object comes from the core allocator, tagged with flag 128, so exhaustion ends the process as
// the core allocator does ("Out of memory") instead of throwing.
#include "Quorvane/Sys/New.h"

#include <new>

#include "Quorvane/Sys/Memory.h"

namespace {

using Quorvane::Memory::kNewTagFile;
using Quorvane::Memory::kObjectFlag;

// The lines of the tags are fixed: they name the operator, not the place it was called from.
constexpr int kNewLine = 140;
constexpr int kNewArrayLine = 148;
constexpr int kNewNoThrowLine = 167;
constexpr int kDeleteLine = 180;
constexpr int kDeleteArrayLine = 188;

void Release(void* pointer, int line, const char* name) {
  if (pointer == nullptr) return;
  Quorvane::Memory::FreeTagged(pointer, kObjectFlag, kNewTagFile, line, name);
}

}  // namespace

void* operator new(std::size_t size) {
  return Quorvane::Memory::AllocateTagged(size, kObjectFlag, kNewTagFile, kNewLine, "new");
}

void* operator new[](std::size_t size) {
  return Quorvane::Memory::AllocateTagged(size, kObjectFlag, kNewTagFile, kNewArrayLine, "new[]");
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return Quorvane::Memory::AllocateTagged(size, kObjectFlag, kNewTagFile, kNewNoThrowLine, "new");
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return Quorvane::Memory::AllocateTagged(size, kObjectFlag, kNewTagFile, kNewNoThrowLine, "new");
}

void* operator new(std::size_t size, uint32_t flags, const char* sourceFile, int line, const char* name) {
  return Quorvane::Memory::AllocateTagged(size, flags | kObjectFlag, sourceFile, line, name);
}

void* operator new[](std::size_t size, uint32_t flags, const char* sourceFile, int line, const char* name) {
  return Quorvane::Memory::AllocateTagged(size, flags | kObjectFlag, sourceFile, line, name);
}

void operator delete(void* pointer) noexcept { Release(pointer, kDeleteLine, "delete"); }
void operator delete[](void* pointer) noexcept { Release(pointer, kDeleteArrayLine, "delete[]"); }
void operator delete(void* pointer, std::size_t) noexcept { Release(pointer, kDeleteLine, "delete"); }
void operator delete[](void* pointer, std::size_t) noexcept { Release(pointer, kDeleteArrayLine, "delete[]"); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { Release(pointer, kDeleteLine, "delete"); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { Release(pointer, kDeleteArrayLine, "delete[]"); }

void operator delete(void* pointer, uint32_t, const char*, int, const char*) noexcept {
  Release(pointer, kDeleteLine, "delete");
}

void operator delete[](void* pointer, uint32_t, const char*, int, const char*) noexcept {
  Release(pointer, kDeleteArrayLine, "delete[]");
}
