// Jobs: reference-counted units of work with a four-character type, up to four inputs and one output.
// A job list wires jobs into chains; a job controller runs them on worker pools.
#pragma once

#include <atomic>
#include <cstdint>

#include "Quorvane/Sys/JobRefCounted.h"

namespace Quorvane::Jobs {

// The data passed from job to job. A plain JobData is the empty data a successor gets when its
// predecessor failed.
class JobData : public RefCounted<JobData> {
 public:
  ~JobData() override = default;
};

// A job type: four characters, the first in the most significant byte ("read" is 0x72656164).
constexpr uint32_t MakeJobType(const char (&code)[5]) {
  return (static_cast<uint32_t>(static_cast<unsigned char>(code[0])) << 24) |
         (static_cast<uint32_t>(static_cast<unsigned char>(code[1])) << 16) |
         (static_cast<uint32_t>(static_cast<unsigned char>(code[2])) << 8) |
         static_cast<uint32_t>(static_cast<unsigned char>(code[3]));
}

class Job : public RefCounted<Job> {
 public:
  static constexpr int32_t kMaxInputs = 4;

  // The input count is held to 0..4.
  explicit Job(int32_t inputCount);
  // Releases the inputs, the output and the successor, in that order.
  ~Job() override;

  // Runs on a worker thread: reads the inputs, sets the output; returns success.
  virtual bool Execute() = 0;
  virtual uint32_t GetType() const = 0;
  // True when every input slot in use holds data.
  virtual bool IsReady() const;

  // False (and no change) for a slot outside 0..3 or null data.
  bool SetInput(int32_t slot, const RefPtr<JobData>& data);
  JobData* GetInput(int32_t slot) const;
  int32_t GetInputCount() const { return inputCount_; }

  JobData* GetOutput() const { return output_.Get(); }
  void SetOutput(const RefPtr<JobData>& data) { output_ = data; }

  Job* GetSuccessor() const { return successor_.Get(); }
  int32_t GetSuccessorSlot() const { return successorSlot_; }
  void SetSuccessor(Job* successor, int32_t slot);

  bool GetResult() const { return result_; }
  void SetResult(bool result) { result_ = result; }
  // A cancelled job is finished without being executed.
  bool IsCancelled() const { return cancel_.load(std::memory_order_acquire); }
  void SetCancel(bool cancel) { cancel_.store(cancel, std::memory_order_release); }

 private:
  int32_t inputCount_;
  RefPtr<JobData> inputs_[kMaxInputs];
  RefPtr<JobData> output_;
  RefPtr<Job> successor_;
  int32_t successorSlot_ = -1;
  bool result_ = true;
  std::atomic<bool> cancel_{false};
};

}  // namespace Quorvane::Jobs
