/*
 * Builds a graph of jobs by index and starts it in one go. AddJob returns the index that Connect
 * takes, and Connect records edges without changing the jobs. Submit checks the whole graph first,
 * then turns each edge into a successor link and passes producers that are already ready to the
 * controller, which feeds later jobs as results arrive.
 */
#include "Quorvane/Sys/JobList.h"

#include "Quorvane/Sys/JobController.h"

namespace Quorvane::Jobs {

bool JobList::Create(JobList** list) {
  *list = new JobList;
  return true;
}

void JobList::Destroy(JobList** list) {
  if (list == nullptr || *list == nullptr) return;
  delete *list;
  *list = nullptr;
}

int32_t JobList::AddJob(const RefPtr<Job>& job) {
  jobs_.push_back(job);
  return static_cast<int32_t>(jobs_.size() - 1);
}

RefPtr<Job> JobList::GetJob(int32_t index) const {
  if (index < 0 || static_cast<size_t>(index) >= jobs_.size()) return nullptr;
  return jobs_[index];
}

bool JobList::Connect(int32_t producer, int32_t consumer, int32_t slot) {
  const auto count = static_cast<int32_t>(jobs_.size());
  if (producer < 0 || producer >= count || consumer < 0 || consumer >= count) return false;
  const Job* consumerJob = jobs_[consumer].Get();
  if (slot < 0 || slot >= consumerJob->GetInputCount()) return false;
  if (consumerJob->GetInput(slot) != nullptr) return false;
  for (const JobEdge& edge : edges_) {
    // A job has room for one successor, so a producer gets one edge; HasCycleFrom relies on this
    // to follow a single path.
    if (edge.producer == static_cast<uint32_t>(producer)) return false;
    if (edge.consumer == static_cast<uint32_t>(consumer) && edge.slot == slot) return false;
  }
  edges_.push_back(JobEdge{static_cast<uint32_t>(producer), static_cast<uint32_t>(consumer), slot});
  return true;
}

bool JobList::HasCycleFrom(uint32_t start) const {
  STL::Vector<bool> visited(jobs_.size(), false);
  uint32_t index = start;
  for (;;) {
    // With edges 0 to 1, 1 to 2 and 2 to 1, a walk from 0 marks 0, 1 and 2, then meets 1 again.
    if (visited[index]) return true;
    visited[index] = true;
    const JobEdge* next = nullptr;
    for (const JobEdge& edge : edges_) {
      if (edge.producer == index) {
        next = &edge;
        break;
      }
    }
    if (next == nullptr) return false;
    index = next->consumer;
  }
}

bool JobList::InputsAreWired(uint32_t index) const {
  const Job* job = jobs_[index].Get();
  for (int32_t slot = 0; slot < job->GetInputCount(); ++slot) {
    bool fed = false;
    for (const JobEdge& edge : edges_) {
      if (edge.consumer == index && edge.slot == slot) fed = true;
    }
    const bool filled = job->GetInput(slot) != nullptr;
    // A slot needs exactly one source: with none the job would never become ready, with both the
    // edge's result would replace the preset data.
    if (fed == filled) return false;
  }
  return true;
}

bool JobList::Submit(JobController* controller) {
  if (controller == nullptr) return false;
  for (uint32_t index = 0; index < jobs_.size(); ++index) {
    if (HasCycleFrom(index) || !InputsAreWired(index)) return false;
  }
  for (const JobEdge& edge : edges_) jobs_[edge.producer]->SetSuccessor(jobs_[edge.consumer].Get(), edge.slot);

  // Collected before the first Submit: a concurrent Update could otherwise finish a started job
  // and submit its successor, which would then look ready here and be submitted twice.
  STL::Vector<RefPtr<Job>> ready;
  for (const JobEdge& edge : edges_) {
    if (jobs_[edge.producer]->IsReady()) ready.push_back(jobs_[edge.producer]);
  }
  for (const RefPtr<Job>& job : ready) controller->Submit(job);
  return true;
}

}  // namespace Quorvane::Jobs
