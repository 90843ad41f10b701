// Standard-container allocator over the core allocator.
#pragma once

#include <cstddef>
#include <limits>
#include <new>

#include "Quorvane/Sys/Memory.h"

namespace Quorvane::Memory {

template <typename T>
class AllocSTL {
 public:
  using value_type = T;

  AllocSTL() noexcept = default;
  template <typename U>
  AllocSTL(const AllocSTL<U>&) noexcept {}

  T* allocate(size_t count) {
    if (count > std::numeric_limits<size_t>::max() / sizeof(T)) {
      // An impossible size ends the process the same way exhaustion does.
      return static_cast<T*>(AllocateTagged(std::numeric_limits<size_t>::max(), 0, "Allocator_STL", 71, ""));
    }
    return static_cast<T*>(AllocateTagged(count * sizeof(T), 0, "Allocator_STL", 71, ""));
  }
  void deallocate(T* pointer, size_t) noexcept { FreeTagged(pointer, 0, "Allocator_STL", 90, ""); }

  template <typename U>
  bool operator==(const AllocSTL<U>&) const noexcept {
    return true;
  }
};

}  // namespace Quorvane::Memory
