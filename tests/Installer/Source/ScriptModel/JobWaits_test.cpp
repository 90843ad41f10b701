/*
 * Checks the calls that wait for submitted jobs and gather what they report. Jobs push statuses to
 * the shared queue, and WaitForJobs merges them, with the worst level winning. An error or a
 * cancel request stops the jobs still waiting. Passing true lets the wait end as soon as the
 * backlog is low, while false waits for all jobs.
 */
#include "ScriptModel/JobWaits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "support/InstallerTestRun.h"
#include "support/TestJobs.h"

using QuorvaneTest::FunctionJob;
using QuorvaneTest::InstallerTestRun;

namespace {

class JobWaitsTest : public ::testing::Test {
 protected:
  // A job that reports the status, counting the jobs that ran.
  void SubmitReporting(const InstallerStatus& status) {
    // The status is captured by value, because the job runs after this function may have returned.
    ASSERT_TRUE(GetInstallerState().Submit(new FunctionJob("test", 0, [this, status](FunctionJob&) {
      ++executed;
      GetInstallerState().GetStatusQueue().Push(status);
      return true;
    })));
  }

  InstallerTestRun run;
  // Atomic because jobs count on the worker thread while the test reads the value.
  std::atomic<int> executed{0};
};

TEST_F(JobWaitsTest, NoJobsIsOk) {
  InstallerStatus status = WaitForJobs(false);
  EXPECT_EQ(status.level, 0);
  EXPECT_EQ(status.action.code, Action::kNone);
}

TEST_F(JobWaitsTest, ReportedStatusesMergeWorseWinning) {
  SubmitReporting(InstallerStatus(InstallerStatus::kMessage, "one"));
  SubmitReporting(InstallerStatus(InstallerStatus::kWarning, "two", Action(Action::kWriteError, "/w")));
  SubmitReporting(InstallerStatus(InstallerStatus::kWarning, "three", Action(Action::kReadError, "/r")));
  SubmitReporting(InstallerStatus(InstallerStatus::kMessage, "four"));
  InstallerStatus status = WaitForJobs(false);
  EXPECT_EQ(executed.load(), 4);
  EXPECT_EQ(status.level, InstallerStatus::kWarning);
  // Both warnings have level 2, so the second replaces the text, while the Action of the first is
  // kept.
  EXPECT_EQ(status.text, "three");                   // the later of equal levels
  EXPECT_EQ(status.action.code, Action::kWriteError);  // the first Action taken stays
  EXPECT_EQ(GetInstallerState().GetStatusQueue().Size(), 0u);
}

TEST_F(JobWaitsTest, ErrorCancelsTheJobsStillWaiting) {
  SubmitReporting(InstallerStatus(InstallerStatus::kError, "broken", Action(Action::kFileError, "")));
  for (int i = 0; i < 50; ++i) SubmitReporting(InstallerStatus(InstallerStatus::kMessage, "later"));
  InstallerStatus status = WaitForJobs(false);
  EXPECT_EQ(status.level, InstallerStatus::kError);
  EXPECT_EQ(status.text, "broken");
  // 51 jobs were submitted, and at least one must have been dropped.
  EXPECT_LT(executed.load(), 51);
  EXPECT_FALSE(GetInstallerState().Update());  // nothing runs any more
}

TEST_F(JobWaitsTest, CancelRequestBecomesALevel4Status) {
  // Set before any job is submitted, so the wait meets the request while jobs are still pending.
  run.services.cancel = true;
  for (int i = 0; i < 20; ++i) SubmitReporting(InstallerStatus(InstallerStatus::kWarning, "w"));
  InstallerStatus status = WaitForJobs(false);
  EXPECT_EQ(status.level, InstallerStatus::kCancel);
  EXPECT_EQ(status.text, "");
  EXPECT_LT(executed.load(), 20);
}

TEST_F(JobWaitsTest, StopsWhenTheBacklogIsLow) {
  ASSERT_TRUE(GetInstallerState().SetBacklogLimits(3, 10));
  for (int i = 0; i < 40; ++i) SubmitReporting(InstallerStatus(InstallerStatus::kMessage, "m"));
  EXPECT_LE(WaitForJobs(true).level, InstallerStatus::kMessage);
  // Up to three jobs may still be waiting here, so the count of 40 is checked only after the full
  // wait.
  EXPECT_LE(GetInstallerState().GetBacklog(), 3);
  EXPECT_LE(WaitForJobs(false).level, InstallerStatus::kMessage);
  EXPECT_EQ(executed.load(), 40);
  // The limits belong to the shared state and would otherwise reach later tests.
  ASSERT_TRUE(GetInstallerState().SetBacklogLimits(0, 0));
}

TEST_F(JobWaitsTest, FinishJobsDropsWhatTheJobsReported) {
  for (int i = 0; i < 20; ++i) SubmitReporting(InstallerStatus(InstallerStatus::kError, "dropped"));
  GetInstallerState().Update();
  FinishJobsAndClearStatus();
  EXPECT_EQ(GetInstallerState().GetStatusQueue().Size(), 0u);
  EXPECT_FALSE(GetInstallerState().Update());
  // Clears the cancel state first, so the last wait shows that no error status was left behind.
  GetInstallerState().ResetCancel();
  EXPECT_EQ(WaitForJobs(false).level, InstallerStatus::kOk);
}

TEST_F(JobWaitsTest, ManyJobsFromSeveralSubmitters) {
  // Jobs that submit further jobs from the worker thread while the wait drains their statuses.
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(GetInstallerState().Submit(new FunctionJob("test", 0, [this](FunctionJob&) {
      // The inner jobs are submitted before their outer job returns, so the wait cannot find all
      // work done in between. Only the inner ones count: 20 times 5 is 100.
      for (int k = 0; k < 5; ++k) SubmitReporting(InstallerStatus(InstallerStatus::kMessage, "nested"));
      return true;
    })));
  }
  InstallerStatus status = WaitForJobs(false);
  EXPECT_EQ(status.level, InstallerStatus::kMessage);
  EXPECT_EQ(executed.load(), 100);
}

}  // namespace
