/*
 * Exercises the job controller with small jobs that touch no files: pool choice, thread limits,
 * failure, cancellation and submission from workers. Tests submit jobs, which only queues them,
 * then call Update to start them and WaitForFinishedJob to block between rounds until Update
 * returns false. Jobs held at a gate keep threads busy while the pending counts are read. After
 * each test the counters of live jobs and data must be back at zero.
 */
#include "Quorvane/Sys/JobController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "Quorvane/Sys/JobList.h"
#include "support/TestJobs.h"

namespace Jobs = Quorvane::Jobs;
using QuorvaneTest::BytesData;
using QuorvaneTest::FunctionJob;
using QuorvaneTest::Gate;

namespace {

constexpr uint32_t kLongWait = 30000;

// Any gate the jobs wait at must be open before this is called, since Update keeps returning true
// while a job is still running.
void RunToEnd(Jobs::JobController& controller) {
  while (controller.Update()) controller.WaitForFinishedJob(kLongWait);
}

class JobControllerTest : public ::testing::Test {
 protected:
  // Runs after the test body, when its local controller and job references are already destroyed,
  // so whatever is still counted here has leaked.
  void TearDown() override {
    EXPECT_EQ(QuorvaneTest::gLiveTestJobs.load(), 0);
    EXPECT_EQ(QuorvaneTest::gLiveTestData.load(), 0);
  }
};

// Jobs that note the order they started in and wait at a gate.
struct StartLog {
  void Started(int id) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      started.push_back(id);
      // Raised under the mutex although it is atomic. Otherwise a waiter could test the old value,
      // miss the notification and sleep on.
      ++count;
    }
    changed.notify_all();
  }
  void WaitForStarts(int n) {
    std::unique_lock<std::mutex> lock(mutex);
    // The condition is tested before sleeping, so starts that happened before this call count too.
    // There is no time limit.
    changed.wait(lock, [&] { return count >= n; });
  }

  std::mutex mutex;  // guards started and count
  std::condition_variable changed;
  std::vector<int> started;
  // Atomic because tests also read it without taking the mutex.
  std::atomic<int> count{0};
  Gate gate;
};

Jobs::RefPtr<FunctionJob> GatedJob(StartLog& log, int id) {
  // The log is captured by reference and must stay alive until the job has finished.
  return new FunctionJob("test", 0, [&log, id](FunctionJob&) {
    log.Started(id);
    log.gate.Wait();
    return true;
  });
}

}  // namespace

TEST_F(JobControllerTest, WithoutPoolsNothingRuns) {
  Jobs::JobController controller;
  EXPECT_FALSE(controller.Update());
  EXPECT_FALSE(controller.Submit(new FunctionJob("test", 0, [](FunctionJob&) { return true; })));
  EXPECT_EQ(controller.GetPendingCount(0), 0);
  EXPECT_FALSE(controller.WaitForFinishedJob(kLongWait));
}

TEST_F(JobControllerTest, JobThatIsNotReadyIsRefused) {
  Jobs::JobController controller;
  controller.AddWorkerPool(1);
  // The job declares one input and nothing fills it, so it is not ready.
  EXPECT_FALSE(controller.Submit(new FunctionJob("test", 1, [](FunctionJob&) { return true; })));
  EXPECT_EQ(controller.GetPendingCount(0), 0);
}

TEST_F(JobControllerTest, BusyPoolPostsOnlyWhatItHasThreadsFor) {
  Jobs::JobController controller;
  EXPECT_EQ(controller.AddWorkerPool(2), 0);
  StartLog log;
  std::vector<Jobs::RefPtr<FunctionJob>> jobs;
  for (int id = 0; id < 5; ++id) {
    jobs.push_back(GatedJob(log, id));
    ASSERT_TRUE(controller.Submit(jobs.back()));
  }
  // Submit starts nothing by itself; all five jobs wait for the first Update.
  EXPECT_EQ(controller.GetPendingCount(0), 5);
  EXPECT_TRUE(controller.Update());
  EXPECT_EQ(controller.GetPendingCount(0), 3);  // running jobs are not pending
  log.WaitForStarts(2);
  EXPECT_TRUE(controller.Update());
  // Both threads are held at the gate, so the second Update has no free thread and the count stays
  // at 5 - 2 = 3.
  EXPECT_EQ(controller.GetPendingCount(0), 3);
  {
    std::lock_guard<std::mutex> lock(log.mutex);
    // The two workers may log in either order. Sorting leaves the question of which two jobs were
    // started.
    std::sort(log.started.begin(), log.started.end());
    EXPECT_EQ(log.started, (std::vector<int>{0, 1}));  // oldest first
  }
  log.gate.Open();
  RunToEnd(controller);
  EXPECT_EQ(log.count.load(), 5);
  for (auto& job : jobs) EXPECT_TRUE(job->GetResult());
}

TEST_F(JobControllerTest, TypesGoToTheirPoolOthersToPoolZero) {
  Jobs::JobController controller;
  controller.AddWorkerPool(1);
  EXPECT_EQ(controller.AddWorkerPool(1), 1);
  controller.SetPoolForType(Jobs::MakeJobType("cmpr"), 1);
  controller.SetPoolForType(Jobs::MakeJobType("writ"), 0);
  controller.SetPoolForType(Jobs::MakeJobType("writ"), 1);  // a later route replaces the earlier
  controller.SetPoolForType(Jobs::MakeJobType("lost"), 9);  // no such pool
  auto trivial = [](FunctionJob&) { return true; };
  controller.Submit(new FunctionJob("cmpr", 0, trivial));
  controller.Submit(new FunctionJob("writ", 0, trivial));
  controller.Submit(new FunctionJob("zzzz", 0, trivial));
  controller.Submit(new FunctionJob("lost", 0, trivial));
  // Pool 0 gets "zzzz", which has no route, and "lost", whose route names a pool that does not
  // exist. Pool 1 gets "cmpr" and "writ". The counts are exact because nothing starts before
  // Update.
  EXPECT_EQ(controller.GetPendingCount(0), 2);
  EXPECT_EQ(controller.GetPendingCount(1), 2);
  RunToEnd(controller);
}

// A job that fails cancels its chain: later jobs are never executed, yet all pass through.
TEST_F(JobControllerTest, FailureCancelsTheRestOfTheChain) {
  Jobs::JobController controller;
  controller.AddWorkerPool(1);
  controller.AddWorkerPool(2);
  controller.SetPoolForType(Jobs::MakeJobType("next"), 1);
  auto produce = [](FunctionJob& job) {
    job.SetOutput(new BytesData("x"));
    return true;
  };
  auto fail = [](FunctionJob&) { return false; };
  struct Case {
    const char* name;
    FunctionJob::Work first;
    bool firstResult;
  } cases[] = {{"first succeeds", produce, true}, {"first fails", fail, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // These references keep the jobs alive after the run so their state can be read. The type
    // "test" has no route and runs on pool 0 while "next" runs on pool 1, so the chain changes
    // pools twice.
    Jobs::RefPtr<FunctionJob> chain[3] = {new FunctionJob("test", 0, c.first),
                                          new FunctionJob("next", 1, produce),
                                          new FunctionJob("test", 1, produce)};
    Jobs::JobList list;
    for (auto& job : chain) list.AddJob(job);
    ASSERT_TRUE(list.Connect(0, 1, 0));
    ASSERT_TRUE(list.Connect(1, 2, 0));
    ASSERT_TRUE(list.Submit(&controller));
    RunToEnd(controller);
    EXPECT_TRUE(chain[0]->executed);
    EXPECT_EQ(chain[0]->GetResult(), c.firstResult);
    for (int i = 1; i < 3; ++i) {
      // In the failing case, produce would set both flags if it ran, so executed being false shows
      // that the work was skipped.
      EXPECT_EQ(chain[i]->executed, c.firstResult) << i;
      EXPECT_EQ(chain[i]->GetResult(), c.firstResult) << i;
      EXPECT_EQ(chain[i]->IsCancelled(), !c.firstResult) << i;
    }
    if (c.firstResult) {
      EXPECT_EQ(chain[0]->GetOutput(), nullptr);  // handed on
      EXPECT_EQ(QuorvaneTest::BytesOf(chain[1]->GetInput(0)), "x");
    }
  }
}

TEST_F(JobControllerTest, CancelledPoolsKeepNewWorkPendingUntilReset) {
  Jobs::JobController controller;
  controller.AddWorkerPool(1);
  StartLog log;
  controller.Submit(GatedJob(log, 0));
  controller.Submit(GatedJob(log, 1));
  controller.Update();
  // The pool's only thread now holds one job at the gate while the other is still pending.
  log.WaitForStarts(1);
  // CancelAndWait returns only once the running job is done; open the gate from elsewhere.
  std::thread opener([&] { log.gate.Open(); });
  controller.CancelAndWait();
  opener.join();
  EXPECT_EQ(controller.GetPendingCount(0), 0);
  EXPECT_FALSE(controller.Update());
  // The pending job was dropped by the cancel without ever starting.
  EXPECT_EQ(log.count.load(), 1);

  auto later = new FunctionJob("test", 0, [](FunctionJob&) { return true; });
  // Taken before submitting, so the job can still be inspected after the controller has let go of
  // it.
  Jobs::RefPtr<FunctionJob> held(later);
  EXPECT_TRUE(controller.Submit(held));
  // Update returns true because a job is pending, yet it starts nothing while the cancel stands.
  // RunToEnd would not finish here before ResetCancel.
  EXPECT_TRUE(controller.Update());
  EXPECT_EQ(controller.GetPendingCount(0), 1);
  controller.ResetCancel();
  RunToEnd(controller);
  EXPECT_TRUE(held->executed);
  EXPECT_EQ(controller.GetPendingCount(0), 0);
}

// A job already cancelled when submitted goes straight to the finished queue.
TEST_F(JobControllerTest, CancelledJobIsFinishedWithoutRunning) {
  Jobs::JobController controller;
  controller.AddWorkerPool(1);
  Jobs::RefPtr<FunctionJob> job = new FunctionJob("test", 0, [](FunctionJob&) { return true; });
  job->SetCancel(true);
  EXPECT_TRUE(controller.Submit(job));
  // The job never enters a pool's pending queue.
  EXPECT_EQ(controller.GetPendingCount(0), 0);
  EXPECT_TRUE(controller.WaitForFinishedJob(kLongWait));  // work to take, no waiting
  RunToEnd(controller);
  EXPECT_FALSE(job->executed);
  EXPECT_FALSE(job->GetResult());
}

// Worker threads may submit work themselves (a job that builds the rest of its chain).
TEST_F(JobControllerTest, JobsMaySubmitFromWorkerThreads) {
  Jobs::JobController controller;
  controller.AddWorkerPool(2);
  std::atomic<int> ran{0};
  for (int i = 0; i < 20; ++i) {
    controller.Submit(new FunctionJob("test", 0, [&](FunctionJob&) {
      // The inner job is submitted while the outer one is still running, so there is unfinished
      // work throughout and RunToEnd does not stop between the two. Both lambdas use the
      // controller and the counter by reference, and both outlive the run.
      controller.Submit(new FunctionJob("test", 0, [&](FunctionJob&) {
        ++ran;
        return true;
      }));
      return true;
    }));
  }
  RunToEnd(controller);
  EXPECT_EQ(ran.load(), 20);
}
