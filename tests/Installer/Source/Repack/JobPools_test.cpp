// The installer's jobs on its three pools under load: the backlog marks throttle the producer,
// failures come back through the status queue in the order they happened, and a cancel empties
// every pool with nothing left alive.
#include "Repack/JobPools.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "InstallerJob.h"
#include "ManagedBuffer.h"
#include "Quorvane/Sys/JobList.h"
#include "Quorvane/Sys/System.h"
#include "ScriptModel/JobWaits.h"
#include "support/InstallerTestRun.h"
#include "support/TestJobs.h"

namespace {

namespace Jobs = Quorvane::Jobs;
using QuorvaneTest::Gate;

std::atomic<int> gLiveJobs{0};
std::atomic<int> gLiveBuffers{0};

class CountedBuffer : public InstallerBuffer {
 public:
  explicit CountedBuffer(size_t size) : InstallerBuffer(size) { ++gLiveBuffers; }
  ~CountedBuffer() override { --gLiveBuffers; }
};

// An installer job whose work is a function of the job.
class TestJob : public InstallerJob {
 public:
  using Work = std::function<bool(TestJob&)>;
  TestJob(uint32_t type, int32_t inputs, Work work) : InstallerJob(inputs, 0), type_(type), work_(std::move(work)) {
    ++gLiveJobs;
  }
  ~TestJob() override { --gLiveJobs; }
  bool Execute() override { return work_(*this); }
  uint32_t GetType() const override { return type_; }

 private:
  uint32_t type_;
  Work work_;
};

// Which threads ran which job type.
class ThreadLog {
 public:
  void Note(uint32_t type) {
    std::lock_guard<std::mutex> lock(mutex_);
    threads_[type].insert(std::this_thread::get_id());
  }
  size_t ThreadsOf(uint32_t type) {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_[type].size();
  }

 private:
  std::mutex mutex_;
  std::map<uint32_t, std::set<std::thread::id>> threads_;
};

uint8_t* Bytes(Jobs::JobData* data) { return static_cast<InstallerBuffer*>(data)->Data(); }

class JobPoolsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Before the test run adds its own pool, so the read pool is pool 0 as in the installer.
    SetUpJobPools();
    ASSERT_TRUE(GetInstallerState().SetBacklogLimits(50, 200));
  }
  void SetUp() override {
    run = std::make_unique<QuorvaneTest::InstallerTestRun>();
    SetUpJobPools();
  }
  void TearDown() override {
    run.reset();
    EXPECT_EQ(gLiveJobs.load(), 0);
    EXPECT_EQ(gLiveBuffers.load(), 0);
  }

  // read (one byte: the order's number) -> convert (adds one) -> write (stores the result).
  // failRead(n) makes the read job of order n report a status of that level and fail.
  bool SubmitOrder(uint32_t n, std::function<int(uint32_t)> failRead = nullptr, Gate* gate = nullptr) {
    Jobs::JobList* list = nullptr;
    if (!Jobs::JobList::Create(&list)) return false;
    auto* read = new TestJob(InstallerJobType::kRead, 0, [this, n, failRead, gate](TestJob& job) {
      log.Note(InstallerJobType::kRead);
      if (gate) gate->Wait();
      if (failRead) {
        int level = failRead(n);
        if (level > 0) {
          job.ReportStatus(InstallerStatus(level, Quorvane::STL::String(std::to_string(n).c_str())));
          return false;
        }
      }
      auto* buffer = new CountedBuffer(4);
      std::memcpy(buffer->Data(), &n, 4);
      job.SetOutput(buffer);
      return true;
    });
    auto* convert = new TestJob(InstallerJobType::kOggToWav, 1, [this](TestJob& job) {
      log.Note(InstallerJobType::kOggToWav);
      uint32_t value;
      std::memcpy(&value, Bytes(job.GetInput(0)), 4);
      auto* buffer = new CountedBuffer(4);
      value += 1;
      std::memcpy(buffer->Data(), &value, 4);
      job.SetOutput(buffer);
      return true;
    });
    auto* write = new TestJob(InstallerJobType::kWrite, 1, [this, n](TestJob& job) {
      log.Note(InstallerJobType::kWrite);
      uint32_t value;
      std::memcpy(&value, Bytes(job.GetInput(0)), 4);
      if (value == n + 1) ++written;
      return true;
    });
    int r = list->AddJob(read);
    int c = list->AddJob(convert);
    int w = list->AddJob(write);
    bool ok = list->Connect(r, c, 0) && list->Connect(c, w, 0) && list->Submit(&GetInstallerState());
    Jobs::JobList::Destroy(&list);
    return ok;
  }

  std::unique_ptr<QuorvaneTest::InstallerTestRun> run;
  ThreadLog log;
  std::atomic<uint32_t> written{0};
};

TEST(ProcessingPool, HasTwoThreadsFewerThanTheMachineAndAtLeastOne) {
  const int32_t cases[][2] = {{1, 1}, {2, 1}, {3, 1}, {4, 2}, {8, 6}, {64, 62}};
  for (const auto& c : cases) EXPECT_EQ(ProcessingPoolThreadCount(c[0]), c[1]) << c[0];
}

TEST_F(JobPoolsTest, ThousandsOfOrdersRunThroughThePoolsUnderTheBacklogMarks) {
  InstallerJobController& controller = GetInstallerState();
  constexpr uint32_t kOrders = 5000;
  int32_t largestBacklog = 0;
  int throttled = 0;
  for (uint32_t n = 0; n < kOrders; ++n) {
    ASSERT_TRUE(SubmitOrder(n));
    largestBacklog = std::max(largestBacklog, controller.GetBacklog());
    // The converter's launch: after a work order, wait while the backlog is high.
    if (controller.IsBacklogHigh()) {
      ++throttled;
      ASSERT_EQ(WaitForJobs(true).level, InstallerStatus::kOk);
      EXPECT_TRUE(controller.IsBacklogLow());
    }
  }
  ASSERT_EQ(WaitForJobs(false).level, InstallerStatus::kOk);
  EXPECT_EQ(written.load(), kOrders);
  EXPECT_GT(throttled, 0);
  // Each order adds one job to the read pool before the wait can begin.
  EXPECT_LE(largestBacklog, 201);
  EXPECT_EQ(log.ThreadsOf(InstallerJobType::kRead), 1u);
  EXPECT_EQ(log.ThreadsOf(InstallerJobType::kWrite), 1u);
  EXPECT_LE(log.ThreadsOf(InstallerJobType::kOggToWav),
            static_cast<size_t>(ProcessingPoolThreadCount(Quorvane::System::GetCpuCount())));
  EXPECT_EQ(controller.GetBacklog(), 0);
}

TEST_F(JobPoolsTest, WarningsReachTheInstallThreadInTheOrderTheyHappened) {
  InstallerJobController& controller = GetInstallerState();
  constexpr uint32_t kOrders = 2000;
  auto every7th = [](uint32_t n) { return n % 7 == 3 ? InstallerStatus::kWarning : 0; };
  for (uint32_t n = 0; n < kOrders; ++n) ASSERT_TRUE(SubmitOrder(n, every7th));
  // Pumped without draining, so the queue keeps every report.
  while (controller.Update()) controller.WaitForFinishedJob(20);
  std::vector<uint32_t> reported;
  InstallerStatus held;
  while (controller.GetStatusQueue().TryPop(held)) {
    EXPECT_EQ(held.level, InstallerStatus::kWarning);
    reported.push_back(static_cast<uint32_t>(std::stoul(held.text.c_str())));
  }
  std::vector<uint32_t> expected;
  for (uint32_t n = 0; n < kOrders; ++n)
    if (every7th(n)) expected.push_back(n);
  EXPECT_EQ(reported, expected);
  // A failed read ends its own chain only; every other chain wrote.
  EXPECT_EQ(written.load(), kOrders - expected.size());
}

TEST_F(JobPoolsTest, AnErrorCancelsEveryPoolAndBecomesTheWaitsResult) {
  constexpr uint32_t kOrders = 3000;
  auto order1200 = [](uint32_t n) { return n == 1200 ? InstallerStatus::kError : 0; };
  for (uint32_t n = 0; n < kOrders; ++n) ASSERT_TRUE(SubmitOrder(n, order1200));
  InstallerStatus result = WaitForJobs(false);
  EXPECT_EQ(result.level, InstallerStatus::kError);
  EXPECT_STREQ(result.text.c_str(), "1200");
  // The read pool works in order: everything before the failure was read; what followed it was
  // dropped by the cancel, and nothing of it is left alive.
  EXPECT_GE(written.load(), 1u);
  EXPECT_LT(written.load(), kOrders - 1);
  EXPECT_EQ(GetInstallerState().GetBacklog(), 0);
  EXPECT_FALSE(GetInstallerState().Update());
}

TEST_F(JobPoolsTest, ACancelRequestEmptiesEverythingAndTheNextRunWorksAgain) {
  InstallerJobController& controller = GetInstallerState();
  Gate gate;
  for (uint32_t n = 0; n < 1000; ++n) ASSERT_TRUE(SubmitOrder(n, nullptr, &gate));
  run->services.RequestCancel();
  std::thread opener([&gate] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    gate.Open();
  });
  InstallerStatus result = WaitForJobs(false);
  opener.join();
  EXPECT_EQ(result.level, InstallerStatus::kCancel);
  EXPECT_EQ(controller.GetBacklog(), 0);
  EXPECT_LT(written.load(), 1000u);
  FinishJobsAndClearStatus();
  EXPECT_EQ(gLiveJobs.load(), 0);
  EXPECT_EQ(gLiveBuffers.load(), 0);

  // The next install run sets the pools up again: no new pools, the cancel flags cleared.
  const int32_t read = controller.ReadPool;
  run->services.cancel = false;
  SetUpJobPools();
  EXPECT_EQ(controller.ReadPool, read);
  written = 0;
  for (uint32_t n = 0; n < 100; ++n) ASSERT_TRUE(SubmitOrder(n));
  EXPECT_EQ(WaitForJobs(false).level, InstallerStatus::kOk);
  EXPECT_EQ(written.load(), 100u);
}

// Jobs wait in their pools' pending queues until the controller is pumped, so the counts are
// exactly what was submitted.
TEST_F(JobPoolsTest, TheBacklogIsTheLargestPendingCountOfAnyPool) {
  InstallerJobController& controller = GetInstallerState();
  auto submit = [&controller](uint32_t type, int count) {
    for (int i = 0; i < count; ++i) {
      ASSERT_TRUE(controller.Submit(new TestJob(type, 0, [](TestJob&) { return true; })));
    }
  };
  submit(InstallerJobType::kRead, 150);
  submit(InstallerJobType::kWrite, 150);
  EXPECT_EQ(controller.GetBacklog(), 150);
  EXPECT_EQ(controller.GetPendingCount(controller.WritePool), 150);
  // The patch set-up job has no route of its own and waits with the reads.
  submit(InstallerJobType::kPatchSetup, 50);
  EXPECT_EQ(controller.GetPendingCount(controller.ReadPool), 200);
  EXPECT_FALSE(controller.IsBacklogHigh());
  submit(InstallerJobType::kOggToWav, 201);
  EXPECT_EQ(controller.GetPendingCount(controller.ProcessingPool), 201);
  EXPECT_TRUE(controller.IsBacklogHigh());
  EXPECT_FALSE(controller.IsBacklogLow());
  ASSERT_EQ(WaitForJobs(false).level, InstallerStatus::kOk);
  EXPECT_TRUE(controller.IsBacklogLow());
}

TEST_F(JobPoolsTest, AFailingJobReportsOnceAndNoneOfItsSuccessorsRuns) {
  std::atomic<int> successors{0};
  Jobs::JobList* list = nullptr;
  ASSERT_TRUE(Jobs::JobList::Create(&list));
  int first = list->AddJob(new TestJob(InstallerJobType::kRead, 0, [](TestJob& job) {
    job.ReportStatus(InstallerStatus(InstallerStatus::kWarning, "read failed"));
    return false;
  }));
  int second = list->AddJob(new TestJob(InstallerJobType::kDecompress, 1, [&successors](TestJob&) {
    ++successors;
    return true;
  }));
  int third = list->AddJob(new TestJob(InstallerJobType::kWrite, 1, [&successors](TestJob&) {
    ++successors;
    return true;
  }));
  ASSERT_TRUE(list->Connect(first, second, 0) && list->Connect(second, third, 0));
  ASSERT_TRUE(list->Submit(&GetInstallerState()));
  Jobs::JobList::Destroy(&list);
  InstallerStatus result = WaitForJobs(false);
  EXPECT_EQ(result.level, InstallerStatus::kWarning);
  EXPECT_STREQ(result.text.c_str(), "read failed");
  EXPECT_EQ(successors.load(), 0);
  InstallerStatus left;
  EXPECT_FALSE(GetInstallerState().GetStatusQueue().TryPop(left));
}

TEST(ManagedBufferTest, AnEmptyBufferHoldsNoBytesAndNoEntry) {
  Jobs::RefPtr<InstallerBuffer> buffer(new InstallerBuffer(0));
  EXPECT_EQ(buffer->Size(), 0u);
  EXPECT_EQ(buffer->Data(), nullptr);
  EXPECT_EQ(buffer->GetAttachedEntry(), nullptr);
}

}  // namespace
