// A job list wires jobs into chains (the output of one job feeds an input slot of another), checks
// the wiring and hands the jobs that can start at once to a job controller.
#pragma once

#include <cstdint>

#include "Quorvane/Sys/Containers.h"
#include "Quorvane/Sys/Job.h"

namespace Quorvane::Jobs {

class JobController;

struct JobEdge {
  uint32_t producer;  // index of the job whose output is passed on
  uint32_t consumer;  // index of the job that receives it
  int32_t slot;       // the consumer's input slot
};

class JobList : public CoreAllocated {
 public:
  static bool Create(JobList** list);
  // Destroys the list when there is one and clears the holder; jobs referenced elsewhere live on.
  static void Destroy(JobList** list);

  JobList() = default;
  JobList(const JobList&) = delete;
  JobList& operator=(const JobList&) = delete;

  // Appends the job (taking a reference); returns its index.
  int32_t AddJob(const RefPtr<Job>& job);
  // Null for an index outside the list.
  RefPtr<Job> GetJob(int32_t index) const;
  int32_t GetJobCount() const { return static_cast<int32_t>(jobs_.size()); }

  // The producer's output feeds the consumer's slot. False (no change) for an index outside the list,
  // a slot outside the consumer's inputs, a producer that already feeds a job, a slot already fed,
  // or a slot that already holds data.
  bool Connect(int32_t producer, int32_t consumer, int32_t slot);

  // False, changing nothing, when the list has a cycle or an input slot that is not exactly one of
  // pre-filled or fed. Otherwise links every producer to its consumer and submits the producers that
  // are ready, in edge order.
  bool Submit(JobController* controller);

 private:
  bool HasCycleFrom(uint32_t start) const;
  bool InputsAreWired(uint32_t index) const;

  STL::Vector<RefPtr<Job>> jobs_;
  STL::Vector<JobEdge> edges_;
};

}  // namespace Quorvane::Jobs
