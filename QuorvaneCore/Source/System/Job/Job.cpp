/*
 * Holds the data a job waits for, its output and its link to the next job; IsReady is the gate
 * that JobController tests before it queues a job.
 */
#include "Quorvane/Sys/Job.h"

namespace Quorvane::Jobs {

Job::Job(int32_t inputCount) : inputCount_(inputCount < 0 ? 0 : (inputCount > kMaxInputs ? kMaxInputs : inputCount)) {}

Job::~Job() {
  for (RefPtr<JobData>& input : inputs_) input = nullptr;
  output_ = nullptr;
  successor_ = nullptr;
}

bool Job::IsReady() const {
  for (int32_t slot = 0; slot < inputCount_; ++slot) {
    if (!inputs_[slot]) return false;
  }
  return true;
}

bool Job::SetInput(int32_t slot, const RefPtr<JobData>& data) {
  // The bound is kMaxInputs, not inputCount_, so data in a slot beyond the count is stored but
  // ignored by IsReady.
  if (slot < 0 || slot >= kMaxInputs || !data) return false;
  inputs_[slot] = data;
  return true;
}

JobData* Job::GetInput(int32_t slot) const {
  if (slot < 0 || slot >= kMaxInputs) return nullptr;
  return inputs_[slot].Get();
}

void Job::SetSuccessor(Job* successor, int32_t slot) {
  successor_ = successor;
  successorSlot_ = slot;
}

}  // namespace Quorvane::Jobs
