/*
 * Checks the rules for wiring jobs into a list and handing it to a controller. Jobs are added and
 * addressed by index, Connect joins a producer to a consumer's input slot, and Submit either
 * refuses the whole list or links the jobs and queues the producers that are ready. The tests read
 * the links and pending counts afterwards to see which happened. The fixture owns one list and
 * checks that destroying it releases the jobs and data.
 */
#include "Quorvane/Sys/JobList.h"

#include <gtest/gtest.h>

#include "Quorvane/Sys/JobController.h"
#include "support/TestJobs.h"

namespace Jobs = Quorvane::Jobs;
using QuorvaneTest::BytesData;
using QuorvaneTest::FunctionJob;

namespace {

// The job succeeds but sets no output, which matters in a chain: its successor gets no input.
Jobs::RefPtr<FunctionJob> MakeJob(int32_t inputs, const char (&type)[5] = "test") {
  return new FunctionJob(type, inputs, [](FunctionJob&) { return true; });
}

class JobListTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(Jobs::JobList::Create(&list_)); }
  void TearDown() override {
    Jobs::JobList::Destroy(&list_);
    // Destroy takes the pointer's address and clears it. Jobs that a test also held in local
    // references are released by now, so the counters must be zero.
    EXPECT_EQ(list_, nullptr);
    EXPECT_EQ(QuorvaneTest::gLiveTestJobs.load(), 0);
    EXPECT_EQ(QuorvaneTest::gLiveTestData.load(), 0);
  }
  Jobs::JobList* list_ = nullptr;
};

}  // namespace

TEST(Job, InputSlotsAndReadiness) {
  // The input count is limited to the range 0 to 4: 7 becomes 4 and -3 becomes 0.
  EXPECT_EQ(MakeJob(7)->GetInputCount(), 4);
  EXPECT_EQ(MakeJob(-3)->GetInputCount(), 0);
  EXPECT_TRUE(MakeJob(0)->IsReady());
  // The four characters are packed with the first in the highest byte: 'r' is 0x72, 'e' 0x65, 'a'
  // 0x61 and 'd' 0x64.
  EXPECT_EQ(Jobs::MakeJobType("read"), 0x72656164u);

  auto job = MakeJob(2);
  EXPECT_FALSE(job->IsReady());
  EXPECT_FALSE(job->SetInput(4, new BytesData));
  EXPECT_FALSE(job->SetInput(0, nullptr));
  EXPECT_TRUE(job->SetInput(1, new BytesData("b")));
  // Slot 1 is filled but slot 0 is not; readiness needs both.
  EXPECT_FALSE(job->IsReady());
  EXPECT_TRUE(job->SetInput(0, new BytesData("a")));
  EXPECT_TRUE(job->IsReady());
  EXPECT_TRUE(job->SetInput(0, new BytesData("c")));  // replaces, releasing "a"
  // "b" and "c" remain. The data refused for slot 4 must have been released as well, or the count
  // would be 3.
  EXPECT_EQ(QuorvaneTest::gLiveTestData.load(), 2);
  // A job that has not run yet already reports success.
  EXPECT_TRUE(job->GetResult());
  EXPECT_FALSE(job->IsCancelled());
}

TEST_F(JobListTest, ConnectRefusesWhatWouldBreakTheWiring) {
  // Jobs: 0 and 1 produce; 2 has two inputs, slot 1 pre-filled; 3 has one input.
  list_->AddJob(MakeJob(0));
  list_->AddJob(MakeJob(0));
  auto consumer = MakeJob(2);
  consumer->SetInput(1, new BytesData);
  EXPECT_EQ(list_->AddJob(consumer), 2);
  list_->AddJob(MakeJob(1));

  // This edge uses up producer 0 and slot 0 of job 2, which two of the refusals below depend on.
  ASSERT_TRUE(list_->Connect(0, 2, 0));
  struct Case {
    int32_t producer, consumer, slot;
    const char* why;
  } refused[] = {
      {1, 2, 2, "slot not below the consumer's input count"},
      {1, 2, -1, "negative slot"},
      {1, 2, 1, "slot already holds data"},
      {1, 2, 0, "slot already fed"},
      {0, 3, 0, "producer already feeds a job"},
      {4, 3, 0, "producer outside the list"},
      {-1, 3, 0, "negative producer"},
      {1, 7, 0, "consumer outside the list"},
  };
  for (const Case& c : refused) EXPECT_FALSE(list_->Connect(c.producer, c.consumer, c.slot)) << c.why;
  // Producer 1 and job 3 appeared in refused calls, so success here shows that a refusal leaves
  // both free.
  EXPECT_TRUE(list_->Connect(1, 3, 0));
  EXPECT_EQ(list_->GetJob(4), nullptr);
  EXPECT_EQ(list_->GetJob(-1), nullptr);
  EXPECT_EQ(list_->GetJob(2).Get(), consumer.Get());
}

TEST_F(JobListTest, InvalidListsAreRefusedAndLeftUnlinked) {
  struct Case {
    const char* name;
    void (*build)(Jobs::JobList* list);
  } cases[] = {
      {"two jobs feeding each other",
       [](Jobs::JobList* list) {
         list->AddJob(MakeJob(1));
         list->AddJob(MakeJob(1));
         list->Connect(0, 1, 0);
         list->Connect(1, 0, 0);
       }},
      {"a job feeding itself",
       [](Jobs::JobList* list) {
         list->AddJob(MakeJob(1));
         list->Connect(0, 0, 0);
       }},
      {"an input neither filled nor fed",
       [](Jobs::JobList* list) {
         list->AddJob(MakeJob(0));
         list->AddJob(MakeJob(2));
         list->Connect(0, 1, 0);
       }},
      {"an input both filled and fed",
       [](Jobs::JobList* list) {
         list->AddJob(MakeJob(0));
         list->AddJob(MakeJob(1));
         list->Connect(0, 1, 0);
         // Filled after connecting, because Connect refuses a slot that already holds data. The
         // conflict can therefore only be caught by Submit.
         list->GetJob(1)->SetInput(0, new BytesData);
       }},
  };
  Jobs::JobController controller;
  controller.AddWorkerPool(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Jobs::JobList* list = nullptr;
    Jobs::JobList::Create(&list);
    c.build(list);
    EXPECT_FALSE(list->Submit(&controller));
    // A refused list must leave no links behind, even between jobs whose own edges were valid, as
    // in the third case.
    for (int32_t i = 0; i < list->GetJobCount(); ++i) EXPECT_EQ(list->GetJob(i)->GetSuccessor(), nullptr);
    EXPECT_EQ(controller.GetPendingCount(0), 0);
    Jobs::JobList::Destroy(&list);
  }
  EXPECT_FALSE(list_->Submit(nullptr));
}

TEST_F(JobListTest, SubmitLinksTheChainAndSubmitsOnlyReadyProducers) {
  Jobs::JobController controller;
  controller.AddWorkerPool(1);
  auto read = MakeJob(0, "read");
  auto decompress = MakeJob(1, "dcmp");
  auto write = MakeJob(1, "writ");
  list_->AddJob(read);
  list_->AddJob(decompress);
  list_->AddJob(write);
  ASSERT_TRUE(list_->Connect(0, 1, 0));
  ASSERT_TRUE(list_->Connect(1, 2, 0));
  ASSERT_TRUE(list_->Submit(&controller));
  // Submit sets these links from the recorded edges.
  EXPECT_EQ(read->GetSuccessor(), decompress.Get());
  EXPECT_EQ(decompress->GetSuccessor(), write.Get());
  EXPECT_EQ(decompress->GetSuccessorSlot(), 0);
  EXPECT_EQ(controller.GetPendingCount(0), 1);  // the read job alone

  // The whole chain runs. The read job has no output, so the rest is cancelled, yet passes through.
  while (controller.Update()) controller.WaitForFinishedJob(10000);
  EXPECT_TRUE(read->executed);
  EXPECT_FALSE(decompress->executed);
  EXPECT_FALSE(write->executed);
  EXPECT_FALSE(write->GetResult());
}

TEST_F(JobListTest, ListWithoutEdgesSubmitsNothing) {
  Jobs::JobController controller;
  controller.AddWorkerPool(1);
  list_->AddJob(MakeJob(0));
  // Submit reports success although the job takes part in no edge and is not queued. It stays with
  // the list, and TearDown releases it.
  EXPECT_TRUE(list_->Submit(&controller));
  EXPECT_EQ(controller.GetPendingCount(0), 0);
  EXPECT_FALSE(controller.Update());
}
