// Objects of the streaming module live in blocks of the core allocator: made and destroyed here.
#pragma once

#include <new>

#include "Quorvane/Sys/Memory.h"

namespace Quorvane::Streaming {

template <typename T, typename... Arguments>
T* MakeObject(const char* name, Arguments&&... arguments) {
  return new (Memory::Allocate(sizeof(T), 0, __FILE__, __LINE__, name)) T(static_cast<Arguments&&>(arguments)...);
}

// Null is ignored.
template <typename T>
void DestroyObject(T* object) {
  if (object == nullptr) return;
  object->~T();
  Memory::Free(object);
}

}  // namespace Quorvane::Streaming
