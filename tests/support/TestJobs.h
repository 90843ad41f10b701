// Small jobs for tests of the job system: a job whose work is a function, data that counts how many
// of it are alive, and a gate that holds jobs until the test opens it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "Quorvane/Sys/Job.h"

namespace QuorvaneTest {

inline std::atomic<int> gLiveTestJobs{0};
inline std::atomic<int> gLiveTestData{0};

// Job data holding bytes; counts the live instances.
class BytesData : public Quorvane::Jobs::JobData {
 public:
  explicit BytesData(std::string bytes = {}) : bytes(std::move(bytes)) { ++gLiveTestData; }
  ~BytesData() override { --gLiveTestData; }
  std::string bytes;
};

inline const std::string& BytesOf(Quorvane::Jobs::JobData* data) { return static_cast<BytesData*>(data)->bytes; }

class FunctionJob : public Quorvane::Jobs::Job {
 public:
  using Work = std::function<bool(FunctionJob&)>;
  FunctionJob(const char (&type)[5], int32_t inputs, Work work)
      : Job(inputs), type_(Quorvane::Jobs::MakeJobType(type)), work_(std::move(work)) {
    ++gLiveTestJobs;
  }
  ~FunctionJob() override { --gLiveTestJobs; }

  bool Execute() override {
    executed = true;
    return work_(*this);
  }
  uint32_t GetType() const override { return type_; }

  std::atomic<bool> executed{false};

 private:
  uint32_t type_;
  Work work_;
};

// Stays shut until opened; then lets every waiter through.
class Gate {
 public:
  void Open() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

}  // namespace QuorvaneTest
