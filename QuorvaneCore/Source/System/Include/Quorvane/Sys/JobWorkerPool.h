// A worker pool: n threads of its own, the jobs waiting to be posted to them and the jobs that have
// finished. Its state is touched only under the owning job controller's mutex; its threads meet the
// controller only in the finished queue.
#pragma once

#include <cstdint>

#include "Quorvane/Sys/Event.h"
#include "Quorvane/Sys/Job.h"
#include "Quorvane/Sys/Thread.h"
#include "Quorvane/Sys/ThreadPool.h"
#include "Quorvane/Sys/ThreadSafeQueue.h"

namespace Quorvane::Jobs {

struct WorkerPoolState {
  // Jobs handed to the threads or put straight into the finished queue, not yet taken out of it.
  int32_t postedCount = 0;
  bool cancel = false;
  Thread::ThreadPool* threadPool = nullptr;  // n workers, at most n
  Util::ThreadSafeQueue<RefPtr<Job>> pending;  // submitted, not yet posted; oldest first
  Util::ThreadSafeQueue<Job*> finished;        // each entry owns one reference; oldest first
};

class WorkerPool : public CoreAllocated {
 public:
  explicit WorkerPool(int32_t threadCount);
  // Waits for jobs still running, then drops every queued job.
  virtual ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs function(argument) on one of the pool's threads; false when none is free.
  virtual bool Post(Thread::ThreadFunction function, void* argument);

  // Queues a ready job: pending, or, when its cancel flag is set, finished with result false.
  void Queue(const RefPtr<Job>& job);
  // Posts one job to the threads; false when cancelled or when no thread is free.
  bool PostJob(const RefPtr<Job>& job);
  // The oldest finished job, or null (also when the pool is cancelled: the job is dropped).
  RefPtr<Job> PopFinished();
  // Drops the pending and finished jobs and refuses to post until ResetCancel.
  void Cancel();
  void ResetCancel() { state_.cancel = false; }
  // Posts up to n pending jobs, oldest first; true while the pool has work.
  bool Dispatch();

  bool IsCancelled() const { return state_.cancel; }
  int32_t GetThreadCount() const { return threadCount_; }
  int32_t GetPendingCount() const { return static_cast<int32_t>(state_.pending.Size()); }
  int32_t GetPostedCount() const { return state_.postedCount; }
  int32_t GetFinishedCount() const { return static_cast<int32_t>(state_.finished.Size()); }
  // Posted jobs that have not finished yet.
  int32_t GetRunningCount() const { return GetPostedCount() - GetFinishedCount(); }
  // Workers busy now (running a job or about to become free again).
  int32_t GetBusyThreadCount() const;
  bool HasFreeThread() const;

  // The event is signalled each time one of the pool's threads becomes free.
  void SetFreeThreadSignal(Thread::Event* signal);

 protected:
  void DropFinished();

  WorkerPoolState state_;
  int32_t threadCount_;
};

}  // namespace Quorvane::Jobs
