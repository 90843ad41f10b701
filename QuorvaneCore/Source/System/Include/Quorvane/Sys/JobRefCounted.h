// Reference counting for jobs and job data: RefCounted holds the count, RefPtr one counted pointer.
// The last release destroys the object through its virtual destructor.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "Quorvane/Sys/Memory.h"

namespace Quorvane::Jobs {

// Objects of the job system live in the core allocator, also when a derived class is made with new.
class CoreAllocated {
 public:
  static void* operator new(size_t size) { return Memory::AllocateTagged(size, 0, "Jobs", 0, ""); }
  static void* operator new(size_t, void* place) noexcept { return place; }
  static void operator delete(void* pointer) { Memory::FreeTagged(pointer, 0, "Jobs", 0, ""); }
  static void operator delete(void*, void*) noexcept {}
};

template <typename T>
class RefCounted : public CoreAllocated {
 public:
  RefCounted() = default;
  virtual ~RefCounted() = default;
  RefCounted(const RefCounted&) = delete;
  RefCounted& operator=(const RefCounted&) = delete;

  void AddRef() const { references_.fetch_add(1, std::memory_order_relaxed); }
  void Release() const {
    if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  int32_t GetRefCount() const { return references_.load(std::memory_order_relaxed); }

 private:
  // Atomic: a job list built on a worker thread and the controller's owner may hold the same job.
  mutable std::atomic<int32_t> references_{0};
};

template <typename T>
class RefPtr {
 public:
  RefPtr() = default;
  RefPtr(std::nullptr_t) {}
  RefPtr(T* pointer) : pointer_(pointer) {
    if (pointer_ != nullptr) pointer_->AddRef();
  }
  RefPtr(const RefPtr& other) : RefPtr(other.pointer_) {}
  template <typename U>
  RefPtr(const RefPtr<U>& other) : RefPtr(other.Get()) {}
  RefPtr(RefPtr&& other) noexcept : pointer_(other.Detach()) {}
  template <typename U>
  RefPtr(RefPtr<U>&& other) noexcept : pointer_(other.Detach()) {}
  ~RefPtr() {
    if (pointer_ != nullptr) pointer_->Release();
  }

  RefPtr& operator=(T* pointer) {
    if (pointer != nullptr) pointer->AddRef();
    T* old = pointer_;
    pointer_ = pointer;
    if (old != nullptr) old->Release();
    return *this;
  }
  RefPtr& operator=(const RefPtr& other) { return *this = other.pointer_; }
  RefPtr& operator=(RefPtr&& other) noexcept {
    if (this != &other) {
      T* old = pointer_;
      pointer_ = other.Detach();
      if (old != nullptr) old->Release();
    }
    return *this;
  }
  RefPtr& operator=(std::nullptr_t) { return *this = static_cast<T*>(nullptr); }

  // Takes over a reference that the caller already holds.
  static RefPtr Adopt(T* pointer) {
    RefPtr result;
    result.pointer_ = pointer;
    return result;
  }
  // Gives up the pointer without releasing its reference.
  T* Detach() { return std::exchange(pointer_, nullptr); }

  T* Get() const { return pointer_; }
  T* operator->() const { return pointer_; }
  T& operator*() const { return *pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }
  bool operator==(const RefPtr& other) const { return pointer_ == other.pointer_; }
  bool operator==(std::nullptr_t) const { return pointer_ == nullptr; }

 private:
  T* pointer_ = nullptr;
};

}  // namespace Quorvane::Jobs
