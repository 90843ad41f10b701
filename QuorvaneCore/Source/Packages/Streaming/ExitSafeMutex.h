// A process-wide mutex that is never destroyed: the file stack is torn down at exit, after
// static objects have gone, and its streaming layer still stops streaming then.
#pragma once

#include <new>

#include "Quorvane/Sys/Mutex.h"

namespace Quorvane::Streaming {

// One mutex per tag type.
template <typename Tag>
Thread::Mutex& ExitSafeMutex() {
  alignas(Thread::Mutex) static unsigned char storage[sizeof(Thread::Mutex)];
  static Thread::Mutex* const mutex = new (storage) Thread::Mutex();
  return *mutex;
}

}  // namespace Quorvane::Streaming
