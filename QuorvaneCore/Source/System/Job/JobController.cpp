#include "Quorvane/Sys/JobController.h"

namespace Quorvane::Jobs {

namespace {

// Re-check cadence of CancelAndWait for pools whose Post does not run on their own thread pool
// (and so never signal a freed thread). Pools of this module wake the wait at once.
constexpr uint32_t kCancelRecheckMilliseconds = 10;

}  // namespace

JobController::JobController() { Thread::EventCreate(&state_.threadFreed); }

JobController::~JobController() {
  // Taken out under the mutex and destroyed outside it: a job still running may call Submit, which
  // then finds no pool instead of waiting for a lock held across the wait for that job.
  STL::Vector<WorkerPool*> pools;
  {
    Thread::ScopedLock lock(state_.mutex);
    pools.swap(state_.pools);
    state_.routes.clear();
  }
  for (WorkerPool* pool : pools) delete pool;
  Thread::EventClose(&state_.threadFreed);
}

WorkerPool* JobController::CreateWorkerPool(int32_t threadCount) { return new WorkerPool(threadCount); }

int32_t JobController::AddWorkerPool(int32_t threadCount) {
  Thread::ScopedLock lock(state_.mutex);
  WorkerPool* pool = CreateWorkerPool(threadCount);
  pool->SetFreeThreadSignal(&state_.threadFreed);
  state_.pools.push_back(pool);
  return static_cast<int32_t>(state_.pools.size() - 1);
}

void JobController::SetPoolForType(uint32_t type, int32_t poolIndex) {
  Thread::ScopedLock lock(state_.mutex);
  state_.routes[type] = poolIndex;
}

WorkerPool* JobController::PoolForType(uint32_t type) {
  if (state_.pools.empty()) return nullptr;
  auto route = state_.routes.find(type);
  if (route == state_.routes.end() || route->second < 0 ||
      static_cast<size_t>(route->second) >= state_.pools.size()) {
    return state_.pools[0];
  }
  return state_.pools[route->second];
}

bool JobController::Submit(const RefPtr<Job>& job) {
  Thread::ScopedLock lock(state_.mutex);
  if (!job || !job->IsReady()) return false;
  WorkerPool* pool = PoolForType(job->GetType());
  if (pool == nullptr) return false;
  pool->Queue(job);
  return true;
}

int32_t JobController::GetPendingCount(int32_t poolIndex) {
  Thread::ScopedLock lock(state_.mutex);
  if (poolIndex < 0 || static_cast<size_t>(poolIndex) >= state_.pools.size()) return 0;
  return state_.pools[poolIndex]->GetPendingCount();
}

void JobController::ResetCancel() {
  Thread::ScopedLock lock(state_.mutex);
  for (WorkerPool* pool : state_.pools) pool->ResetCancel();
}

void JobController::CancelAll() {
  Thread::ScopedLock lock(state_.mutex);
  for (WorkerPool* pool : state_.pools) pool->Cancel();
}

void JobController::CancelAndWait() {
  CancelAll();
  for (;;) {
    {
      Thread::ScopedLock lock(state_.mutex);
      bool running = false;
      for (WorkerPool* pool : state_.pools) {
        if (pool->GetRunningCount() != 0) running = true;
        pool->Dispatch();
      }
      if (!running) return;
    }
    // A finishing job frees its thread right after it is queued as finished, which wakes this wait.
    Thread::EventWaitTimeout(kCancelRecheckMilliseconds, &state_.threadFreed);
  }
}

void JobController::HandOn(Job* job) {
  Job* successor = job->GetSuccessor();
  if (successor == nullptr) return;
  const int32_t slot = job->GetSuccessorSlot();
  if (job->GetResult() && job->GetOutput() != nullptr) {
    successor->SetInput(slot, job->GetOutput());
    job->SetOutput(nullptr);
  } else {
    // A failure cancels the rest of the chain; every job of it still passes through the queues.
    successor->SetInput(slot, new JobData);
    successor->SetCancel(true);
  }
  if (successor->IsReady()) Submit(successor);
}

bool JobController::Update() {
  Thread::ScopedLock lock(state_.mutex);
  if (state_.pools.empty()) return false;
  for (size_t index = 0; index < state_.pools.size(); ++index) {
    while (RefPtr<Job> job = state_.pools[index]->PopFinished()) HandOn(job.Get());
  }
  bool working = false;
  for (WorkerPool* pool : state_.pools) {
    if (pool->Dispatch()) working = true;
  }
  return working;
}

bool JobController::WaitForFinishedJob(uint32_t milliseconds) {
  {
    Thread::ScopedLock lock(state_.mutex);
    bool busy = false;
    for (WorkerPool* pool : state_.pools) {
      if (pool->GetFinishedCount() != 0) return true;
      if (!pool->IsCancelled() && pool->GetPendingCount() != 0 && pool->HasFreeThread()) return true;
      if (pool->GetBusyThreadCount() != 0) busy = true;
    }
    if (!busy) return false;
  }
  // Every busy thread signals when it becomes free; a signal that came since the check is kept.
  return Thread::EventWaitTimeout(milliseconds, &state_.threadFreed) != nullptr;
}

}  // namespace Quorvane::Jobs
