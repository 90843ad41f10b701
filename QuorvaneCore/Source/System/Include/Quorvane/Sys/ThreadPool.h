// Thread pools: functions run as logical threads on reused workers. The worker that became idle last
// is handed out first; a pool at its maximum, or shutting down, hands out nothing.
#pragma once

#include <cstdint>

#include "Quorvane/Sys/Thread.h"

namespace Quorvane::Thread {

struct ThreadPool;

// True and a started pool in *pool. A maximum of 0 means no maximum.
bool CreateThreadPool(ThreadPool** pool, int32_t initialWorkers, int32_t maximumWorkers);
// Stops every worker, waiting for functions still running, and frees the pool.
void DestroyThreadPool(ThreadPool* pool);

// Runs function(argument) on a worker of the pool (null: the default pool) as a logical thread
// whose record (one reference for the caller) goes to *record. False when no worker can be had.
bool RunOnThreadPool(ThreadPool* pool, ThreadFunction function, void* argument, ThreadRecord** record,
                     uint32_t flags, int64_t stackSize);
// The same, releasing the logical record at once.
bool PostToThreadPool(ThreadPool* pool, ThreadFunction function, void* argument, uint32_t flags, int64_t stackSize);

}  // namespace Quorvane::Thread
