// The log's lock, its writer thread and the wake-up that ends the writer's naps early.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace Quorvane::Log::Detail {

class RecursiveLock {
 public:
  void Lock() { mutex_.lock(); }
  void Unlock() { mutex_.unlock(); }

 private:
  std::recursive_mutex mutex_;
};

// A flag that a sleeper can wait on with a time-out.
class WakeSignal {
 public:
  void Signal() {
    std::lock_guard<std::mutex> hold(mutex_);
    set_ = true;
    changed_.notify_all();
  }
  void Reset() {
    std::lock_guard<std::mutex> hold(mutex_);
    set_ = false;
  }
  // True when signalled (the signal stays set), false after the time-out.
  bool WaitFor(uint32_t milliseconds) {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, std::chrono::milliseconds(milliseconds), [this] { return set_; });
  }

 private:
  std::mutex mutex_;  // guards set_; taken alone
  std::condition_variable changed_;
  bool set_ = false;
};

class WriterThread {
 public:
  bool Start(void (*entry)()) {
    thread_ = std::thread(entry);
    return true;
  }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

}  // namespace Quorvane::Log::Detail
