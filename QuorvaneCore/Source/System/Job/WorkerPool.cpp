#include "Quorvane/Sys/JobWorkerPool.h"

#include "Quorvane/Sys/Memory.h"
#include "Thread/ThreadPoolInternal.h"

namespace Quorvane::Jobs {

namespace {

struct WorkItem {
  Job* job;  // owns one reference, which moves into the finished queue with the pointer
  Util::ThreadSafeQueue<Job*>* finished;
};

int32_t RunWorkItem(void* argument) {
  auto* item = static_cast<WorkItem*>(argument);
  Job* job = item->job;
  bool result = false;
  if (!job->IsCancelled()) {
    try {
      result = job->Execute();
    } catch (...) {
      result = false;  // an exception must not end the worker thread
    }
  }
  job->SetResult(result);
  item->finished->Push(job);
  // Let the owner's thread pump before this thread takes more work.
  Thread::Sleep(0);
  QV_FREE(item);
  return 0;
}

}  // namespace

WorkerPool::WorkerPool(int32_t threadCount) : threadCount_(threadCount) {
  Thread::CreateThreadPool(&state_.threadPool, threadCount, threadCount);
}

WorkerPool::~WorkerPool() {
  Thread::DestroyThreadPool(state_.threadPool);
  state_.threadPool = nullptr;
  DropFinished();
}

bool WorkerPool::Post(Thread::ThreadFunction function, void* argument) {
  return Thread::PostToThreadPool(state_.threadPool, function, argument, 0, 0);
}

void WorkerPool::Queue(const RefPtr<Job>& job) {
  if (job->IsCancelled()) {
    job->AddRef();  // owned by the finished queue
    job->SetResult(false);
    state_.finished.Push(job.Get());
    ++state_.postedCount;
    return;
  }
  state_.pending.Push(job);
}

bool WorkerPool::PostJob(const RefPtr<Job>& job) {
  if (state_.cancel) return false;
  auto* item = static_cast<WorkItem*>(QV_ALLOC(sizeof(WorkItem)));
  job->AddRef();
  item->job = job.Get();
  item->finished = &state_.finished;
  if (!Post(&RunWorkItem, item)) {
    job->Release();
    QV_FREE(item);
    return false;
  }
  ++state_.postedCount;
  return true;
}

RefPtr<Job> WorkerPool::PopFinished() {
  Job* job = nullptr;
  if (!state_.finished.TryPop(job)) return nullptr;
  --state_.postedCount;
  RefPtr<Job> result = RefPtr<Job>::Adopt(job);
  if (state_.cancel) return nullptr;
  return result;
}

void WorkerPool::DropFinished() {
  Job* job = nullptr;
  while (state_.finished.TryPop(job)) {
    --state_.postedCount;
    job->Release();
  }
}

void WorkerPool::Cancel() {
  state_.pending.Clear();
  state_.cancel = true;
  DropFinished();
}

bool WorkerPool::Dispatch() {
  if (state_.cancel) DropFinished();
  for (int32_t i = 0; i < threadCount_ && !state_.pending.Empty(); ++i) {
    // Posting never waits for a thread: a job that finds none stays at the front for the next round.
    RefPtr<Job> front = state_.pending.Front();
    if (!PostJob(front)) break;
    state_.pending.Pop();
  }
  return state_.postedCount != 0 || !state_.pending.Empty() || !state_.finished.Empty();
}

int32_t WorkerPool::GetBusyThreadCount() const {
  return state_.threadPool ? Thread::Internal::GetBusyWorkerCount(state_.threadPool) : 0;
}

bool WorkerPool::HasFreeThread() const {
  return state_.threadPool != nullptr && Thread::Internal::HasIdleWorker(state_.threadPool);
}

void WorkerPool::SetFreeThreadSignal(Thread::Event* signal) {
  if (state_.threadPool != nullptr) Thread::Internal::SetThreadPoolIdleSignal(state_.threadPool, signal);
}

}  // namespace Quorvane::Jobs
