// Objects built in one zero-filled block from the core allocator, so that every field the
// constructor leaves alone starts at zero.
#pragma once

#include <memory>
#include <new>
#include <utility>

#include "Quorvane/Sys/Memory.h"

namespace Quorvane::Vakra {

template <typename T, typename... Args>
T* NewZerofill(Args&&... args) {
  void* block = Memory::Allocate(sizeof(T), Memory::kZeroFill, "NewZerofill", __LINE__, "");
  return new (block) T(std::forward<Args>(args)...);
}

template <typename T>
void DeleteZerofill(T* object) {
  if (object == nullptr) return;
  std::destroy_at(object);
  Memory::Free(object);
}

}  // namespace Quorvane::Vakra
