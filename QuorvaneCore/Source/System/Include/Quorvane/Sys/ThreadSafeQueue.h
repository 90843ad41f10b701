// A double-ended queue shared between threads; every operation holds the queue's mutex for its own
// duration only.
#pragma once

#include <cstddef>
#include <utility>

#include "Quorvane/Sys/Containers.h"
#include "Quorvane/Sys/Mutex.h"

namespace Quorvane::Util {

template <typename T>
class ThreadSafeQueue {
 public:
  ThreadSafeQueue() = default;
  virtual ~ThreadSafeQueue() = default;
  ThreadSafeQueue(const ThreadSafeQueue&) = delete;
  ThreadSafeQueue& operator=(const ThreadSafeQueue&) = delete;

  // Appends a copy at the back.
  virtual void Push(const T& item) {
    Thread::ScopedLock lock(mutex_);
    items_.push_back(item);
  }
  // The front item; the queue must not be empty.
  virtual T& Front() {
    Thread::ScopedLock lock(mutex_);
    return items_.front();
  }
  // Copies the front item out and removes it; false when empty.
  virtual bool TryPop(T& item) {
    Thread::ScopedLock lock(mutex_);
    if (items_.empty()) return false;
    item = items_.front();
    items_.pop_front();
    return true;
  }
  // Removes the front item; false when empty.
  virtual bool Pop() {
    [[maybe_unused]] T removed;  // destroyed after the mutex is released
    {
      Thread::ScopedLock lock(mutex_);
      if (items_.empty()) return false;
      removed = std::move(items_.front());
      items_.pop_front();
    }
    return true;
  }

  // The items are destroyed after the mutex is released.
  void Clear() {
    STL::Deque<T> removed;
    {
      Thread::ScopedLock lock(mutex_);
      removed.swap(items_);
    }
  }
  size_t Size() const {
    Thread::ScopedLock lock(mutex_);
    return items_.size();
  }
  bool Empty() const { return Size() == 0; }

 protected:
  // Guards items_. Taken after a job controller's mutex, never before it.
  mutable Thread::Mutex mutex_;
  STL::Deque<T> items_;
};

}  // namespace Quorvane::Util
