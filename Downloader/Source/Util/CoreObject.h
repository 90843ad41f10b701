// Objects of the engine made and destroyed on the core heap, with a name for its records.
#pragma once

#include <new>
#include <utility>

#include "Quorvane/Sys/Memory.h"

namespace Downloader {

template <typename T, typename... Args>
T* CoreNew(const char* name, Args&&... arguments) {
  void* block = Quorvane::Memory::AllocateTagged(sizeof(T), 0, "Downloader", 0, name);
  return new (block) T(std::forward<Args>(arguments)...);
}

template <typename T>
void CoreDelete(T* object, const char* name) {
  if (object == nullptr) return;
  object->~T();
  Quorvane::Memory::FreeTagged(object, 0, "Downloader", 0, name);
}

}  // namespace Downloader
