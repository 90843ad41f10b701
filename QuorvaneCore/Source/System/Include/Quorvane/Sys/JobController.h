// The job controller runs jobs on worker pools, routing each by its type. Its owner pumps it: each
// Update hands finished jobs' outputs to their successors, submits the successors that became ready
// and posts waiting jobs to free threads.
#pragma once

#include <cstdint>

#include "Quorvane/Sys/Containers.h"
#include "Quorvane/Sys/Event.h"
#include "Quorvane/Sys/Job.h"
#include "Quorvane/Sys/JobWorkerPool.h"
#include "Quorvane/Sys/Mutex.h"

namespace Quorvane::Jobs {

struct JobControllerState {
  STL::Vector<WorkerPool*> pools;      // a pool's index is its position
  STL::Map<uint32_t, int32_t> routes;  // job type to pool index
  // Held by every controller operation. Lock order: first; a queue's, a thread pool's and an
  // event's mutex may be taken under it. Worker threads never take it.
  Thread::Mutex mutex;
  Thread::Event threadFreed;  // signalled each time a thread of any pool becomes free
};

class JobController : public CoreAllocated {
 public:
  JobController();
  // Destroys every pool in index order, waiting for jobs still running.
  virtual ~JobController();
  JobController(const JobController&) = delete;
  JobController& operator=(const JobController&) = delete;

  virtual WorkerPool* CreateWorkerPool(int32_t threadCount);

  // Returns the new pool's index.
  int32_t AddWorkerPool(int32_t threadCount);
  // Routes the type to the pool; a type without a route goes to pool 0.
  void SetPoolForType(uint32_t type, int32_t poolIndex);
  // False when the job is not ready (or there is no pool); otherwise queues it on its pool.
  bool Submit(const RefPtr<Job>& job);
  // Jobs of that pool not yet posted to its threads (0 for a pool that does not exist).
  int32_t GetPendingCount(int32_t poolIndex);

  void ResetCancel();
  void CancelAll();
  // Cancels every pool and returns when none has a job running. The pools stay cancelled.
  void CancelAndWait();
  // One pumping round; true while any pool still has work.
  bool Update();
  // Blocks until a thread of some pool becomes free or the time has passed, so an owner can pump
  // without polling. Returns at once with true when Update has work to do now, and with false when
  // no job is running (nothing will come to wake it).
  bool WaitForFinishedJob(uint32_t milliseconds);

 protected:
  void HandOn(Job* job);
  WorkerPool* PoolForType(uint32_t type);

  JobControllerState state_;
};

}  // namespace Quorvane::Jobs
