// What the job system needs from a thread pool beyond its public interface: a signal raised each
// time a worker becomes free, and how many workers are busy.
#pragma once

#include <cstdint>

#include "Quorvane/Sys/Event.h"
#include "Quorvane/Sys/ThreadPool.h"

namespace Quorvane::Thread::Internal {

// The event (or null) is signalled each time a worker of the pool returns to the idle list.
void SetThreadPoolIdleSignal(ThreadPool* pool, Event* signal);
// Workers started and not idle now.
int32_t GetBusyWorkerCount(ThreadPool* pool);
bool HasIdleWorker(ThreadPool* pool);

}  // namespace Quorvane::Thread::Internal
