// An array of plain-data elements that keeps up to N of them inside the object and moves to a
// heap block only when more are asked for, so buffers of the usual sizes never allocate.
#pragma once

#include <cstddef>
#include <cstring>
#include <type_traits>

namespace Quorvane::Util {

namespace BufferPrivate {

// Heap blocks come from the core allocator; an impossible element count ends the process the
// way exhaustion does.
void* AllocateElements(size_t count, size_t elementSize);
void* ReallocateElements(void* block, size_t count, size_t elementSize);
void FreeElements(void* block);

template <size_t N, typename T>
struct BufferData {
  size_t size;
  T* data;
  T inlineStorage[N];
};

template <typename T>
struct BufferData<0, T> {
  size_t size;
  T* data;
};

}  // namespace BufferPrivate

template <size_t N, typename T>
class Buffer : private BufferPrivate::BufferData<N, T> {
  static_assert(std::is_trivially_copyable_v<T>, "elements are copied byte for byte");
  using Base = BufferPrivate::BufferData<N, T>;

 public:
  // N inline elements; for N = 0 an empty buffer with a null pointer.
  Buffer() {
    this->size = N;
    this->data = InlineOrNull();
  }
  // n elements, inline when they fit; grown storage is not initialised.
  explicit Buffer(size_t n) {
    this->size = n;
    this->data = n <= N && N > 0 ? InlineOrNull() : (n == 0 ? nullptr : Allocate(n));
  }
  ~Buffer() { ReleaseHeap(); }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  // Changes the size, keeping the leading min(old, new) elements.
  void Resize(size_t n) {
    if constexpr (N == 0) {
      if (n == 0) {
        ReleaseHeap();
        this->data = nullptr;
        this->size = 0;
        return;
      }
    } else if (n <= N) {
      if (!UsesInlineStorage()) {
        std::memcpy(this->inlineStorage, this->data, n * sizeof(T));
        ReleaseHeap();
        this->data = this->inlineStorage;
      }
      this->size = n;
      return;
    }
    if (n == this->size) return;
    if (UsesInlineStorage() || this->data == nullptr) {
      T* grown = Allocate(n);
      if (this->data != nullptr) std::memcpy(grown, this->data, (this->size < n ? this->size : n) * sizeof(T));
      this->data = grown;
    } else {
      this->data = static_cast<T*>(BufferPrivate::ReallocateElements(this->data, n, sizeof(T)));
    }
    this->size = n;
  }

  // Holds a terminated copy of the string: length + 1 elements (an empty string for null).
  void Assign(const char* string)
    requires std::is_same_v<T, char>
  {
    const size_t length = string ? std::strlen(string) : 0;
    ReleaseHeap();
    this->size = 0;
    this->data = InlineOrNull();
    Resize(length + 1);
    if (length != 0) std::memcpy(this->data, string, length);
    this->data[length] = '\0';
  }

  T* Data() { return this->data; }
  const T* Data() const { return this->data; }
  size_t Size() const { return this->size; }
  T& operator[](size_t i) { return this->data[i]; }
  const T& operator[](size_t i) const { return this->data[i]; }
  bool UsesInlineStorage() const {
    if constexpr (N == 0) {
      return false;
    } else {
      return this->data == this->inlineStorage;
    }
  }

 private:
  static T* Allocate(size_t n) { return static_cast<T*>(BufferPrivate::AllocateElements(n, sizeof(T))); }

  T* InlineOrNull() {
    if constexpr (N == 0) {
      return nullptr;
    } else {
      return this->inlineStorage;
    }
  }

  void ReleaseHeap() {
    if (!UsesInlineStorage() && this->data != nullptr) BufferPrivate::FreeElements(this->data);
  }
};

}  // namespace Quorvane::Util
