/*
 * Drives the six passes of an installation over lists of test operations and checks which calls
 * are made, what is reported and when a run stops. Each test operation logs the call, runs an
 * optional hook and returns the answer set for that pass. Hooks change the installer's state or
 * submit background jobs from inside a pass, and the jobs report through the installer's status
 * queue. Results are then read from the return value, the issues, the install log and the cancel
 * flag. The installer state, log and progress stack are global, so tests that run a pass again
 * after a cancel must reset it first.
 */
#include "Operations/OperationPasses.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Operations/FileOperationList.h"
#include "ScriptModel/JobWaits.h"
#include "ScriptModel/LocalizedText.h"
#include "support/InstallerTestRun.h"
#include "support/TestJobs.h"

using QuorvaneTest::FunctionJob;
using QuorvaneTest::Gate;
using QuorvaneTest::InstallerTestRun;

namespace {

// These values index kPassNames, kPasses and the answers of an operation, so the order here and in
// both tables must stay the same.
enum PassIndex { kValidate, kCalculate, kConflict, kPreflight, kExecute, kPostflight, kPassCount };

const char* const kPassNames[kPassCount] = {"Validate", "Calculate", "Conflict", "Preflight", "Execute", "Postflight"};

using PassFunction = bool (*)(FileOperationList&, InstallerStatusList&);
const PassFunction kPasses[kPassCount] = {RunValidatePass,  RunCalculatePass, RunConflictPass,
                                          RunPreflightPass, RunExecutePass,   RunPostflightPass};

// What the test operations asked for, in order: "name:Pass".
struct CallLog {
  void Add(const std::string& entry) {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(entry);
  }
  // Empties the log as it reads it, so each expectation covers just the calls made since the last
  // Take.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> taken;
    taken.swap(calls);
    return taken;
  }
  std::mutex mutex;
  std::vector<std::string> calls;
};

// A script operation that records each call and answers what the test gave it.
class TestOperation final : public FileOperation {
 public:
  TestOperation(CallLog& log, std::string name) : log_(log), name_(std::move(name)) {}

  InstallerStatus Validate() override { return Call(kValidate); }
  // Copies the test's weight into DurationWeight on each call. The pass rescales DurationWeight
  // afterwards, so weight keeps the original value for the next run.
  InstallerStatus CalculateDiskSpaceAndInstallDuration() override {
    DurationWeight = weight;
    DiskBytes = diskBytes;
    return Call(kCalculate);
  }
  InstallerStatus ConflictCheck() override { return Call(kConflict); }
  InstallerStatus Preflight() override { return Call(kPreflight); }
  InstallerStatus Execute() override { return Call(kExecute); }
  InstallerStatus Postflight() override { return Call(kPostflight); }
  // Logged without a pass name, so a pass that called this would add an entry that no expected
  // list contains.
  InstallerStatus Preload() override {
    log_.Add(name_ + ":Preload");
    return InstallerStatus();
  }
  void CountOperation() override { log_.Add(name_ + ":CountOperation"); }
  int32_t GetJobSyncFlags() override { return syncFlags; }
  // The depth is noted before the base class opens a range. With opensProgress off, opened keeps
  // the caller's value and nothing is pushed.
  void BeginProgress(bool& opened) override {
    depthAtBegin = GetProgressStack().Depth();
    if (opensProgress) FileOperation::BeginProgress(opened);
  }

  float weight = 1;
  uint32_t diskBytes = 0;
  int32_t syncFlags = kWaitBefore;
  bool opensProgress = true;
  int32_t depthAtBegin = 0;
  InstallerStatus answers[kPassCount];
  // Runs inside the pass's call, before the answer is returned.
  std::function<void(int pass)> during;

 private:
  // Logging comes first, so the call is on record whatever the hook does. The answer is read last,
  // so a hook may still change it.
  InstallerStatus Call(int pass) {
    log_.Add(name_ + ":" + kPassNames[pass]);
    if (during) during(pass);
    return answers[pass];
  }

  CallLog& log_;
  std::string name_;
};

class OperationPassesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GetInstallerLocalization().Clear();
    GetInstallerLocalization().Define("InstallCanceled", "Installation canceled.");
    GetInstallerLocalization().Define("InstallationHalted", "Installation halted.");
    GetInstallerLocalization().Define("Warning", "Warning");
    GetInstallerLocalization().Define("Error", "Error");
  }
  void TearDown() override { GetInstallerLocalization().Clear(); }

  // The list holds the operation and nothing here deletes it, so the reference must not be used
  // after list.Clear().
  TestOperation& Add(const std::string& name) {
    auto* operation = new TestOperation(log, name);
    list.Append(operation);
    return *operation;
  }
  // Names "a", "b", ... with equal weights.
  std::vector<TestOperation*> AddSeveral(int count) {
    std::vector<TestOperation*> added;
    for (int i = 0; i < count; ++i) added.push_back(&Add(std::string(1, static_cast<char>('a' + i))));
    return added;
  }
  static std::vector<std::string> Calls(const std::vector<std::string>& names, int pass) {
    std::vector<std::string> calls;
    for (const std::string& name : names) calls.push_back(name + ":" + kPassNames[pass]);
    return calls;
  }
  bool Run(int pass) { return kPasses[pass](list, issues); }
  static std::string Log() { return std::string(GetInstallLog().Entries().c_str()); }
  // The job waits for the gate if there is one, pushes its status and only then sets done, so a
  // true done means the status is already queued. The gate and the flag are held by pointer and
  // must outlive the job; the callers' passes wait for their jobs before they return.
  static void SubmitReporting(InstallerStatus status, Gate* gate = nullptr, std::atomic<bool>* done = nullptr) {
    ASSERT_TRUE(GetInstallerState().Submit(new FunctionJob("test", 0, [status, gate, done](FunctionJob&) {
      if (gate) gate->Wait();
      GetInstallerState().GetStatusQueue().Push(status);
      if (done) done->store(true);
      return true;
    })));
  }

  InstallerTestRun run;
  CallLog log;
  FileOperationList list;
  InstallerStatusList issues;
};

TEST_F(OperationPassesTest, EveryPassCallsItsOperationInScriptOrder) {
  AddSeveral(3);
  for (int pass = 0; pass < kPassCount; ++pass) {
    SCOPED_TRACE(kPassNames[pass]);
    EXPECT_TRUE(Run(pass));
    // Preload and CountOperation belong to no pass.
    EXPECT_EQ(log.Take(), Calls({"a", "b", "c"}, pass));
  }
  EXPECT_TRUE(issues.empty());
  EXPECT_EQ(GetInstallerState().OperationTotal, 3);
  // The passes themselves leave this count alone. It is raised by the base class's CountOperation,
  // which the test operations override and no pass calls.
  EXPECT_EQ(GetInstallerState().ExecutedOperationCount, 0);
  EXPECT_EQ(run.services.cancelRequests.load(), 0);
}

TEST_F(OperationPassesTest, EmptyListOnlyWaitsForJobs) {
  std::atomic<bool> done{false};
  for (int pass = 0; pass < kPassCount; ++pass) {
    SCOPED_TRACE(kPassNames[pass]);
    // A plain message neither fails the pass nor becomes an issue, so done is what proves that the
    // job ran.
    SubmitReporting(InstallerStatus(InstallerStatus::kMessage, "job ran"), nullptr, &done);
    EXPECT_TRUE(Run(pass));
    EXPECT_TRUE(done.exchange(false));  // the final wait saw the job through
  }
  EXPECT_EQ(list.GetTotalDiskBytes(), 0u);
  EXPECT_TRUE(issues.empty());
}

TEST_F(OperationPassesTest, CalculatingPassSumsBytesAndNormalisesWeights) {
  auto ops = AddSeveral(3);
  // The weights add up to 4, so they are rescaled to 1/4, 1/4 and 2/4.
  ops[0]->weight = 1, ops[1]->weight = 1, ops[2]->weight = 2;
  ops[0]->diskBytes = 3u << 30, ops[1]->diskBytes = 2u << 30;  // 5 GiB does not fit 32 bits
  ASSERT_TRUE(Run(kCalculate));
  EXPECT_EQ(list.GetTotalDiskBytes(), 5ull << 30);
  EXPECT_FLOAT_EQ(ops[0]->DurationWeight, 0.25f);
  EXPECT_FLOAT_EQ(ops[1]->DurationWeight, 0.25f);
  EXPECT_FLOAT_EQ(ops[2]->DurationWeight, 0.5f);

  // A failing walk leaves the earlier total and the (rescaled) weights alone.
  ops[1]->answers[kCalculate] = InstallerStatus::Error("cannot size");
  ops[2]->weight = 7;
  EXPECT_FALSE(Run(kCalculate));
  EXPECT_EQ(list.GetTotalDiskBytes(), 5ull << 30);
  EXPECT_FLOAT_EQ(ops[0]->DurationWeight, 1.0f);   // set by its own call before the failure
  EXPECT_FLOAT_EQ(ops[2]->DurationWeight, 0.5f);   // never called, never rescaled

  // Weights that add up to 0 stay finite.
  run.services.cancel = false;
  // The failed pass cancelled the whole installation. Both the service's flag and the state's own
  // record of the cancel are cleared, or the next pass would stop early.
  GetInstallerState().ResetCancel();
  ops[1]->answers[kCalculate] = InstallerStatus();
  // Dividing by a sum of 0 would give NaN, which is not equal to 0 and would fail the check below.
  for (TestOperation* op : ops) op->weight = 0;
  ASSERT_TRUE(Run(kCalculate));
  for (TestOperation* op : ops) EXPECT_EQ(op->DurationWeight, 0.0f);
}

TEST_F(OperationPassesTest, ErrorStopsThePassWithItsStatus) {
  for (int pass = 0; pass < kPassCount; ++pass) {
    SCOPED_TRACE(kPassNames[pass]);
    list.Clear();
    issues.clear();
    GetInstallLog().Clear();
    // The error of the round before cancelled the installation, so each round has to start by
    // undoing that.
    run.services.cancel = false;
    GetInstallerState().ResetCancel();
    auto ops = AddSeveral(3);
    ops[1]->answers[pass] = InstallerStatus(InstallerStatus::kError, "b failed", Action(Action::kFileError, "/x"));
    // Sets a value other than 0 before b fails, so the 0 expected at the end shows that the error
    // path resets the index.
    ops[0]->during = [](int) { GetInstallerState().CurrentPassIndex = 2; };

    EXPECT_FALSE(Run(pass));
    EXPECT_EQ(log.Take(), Calls({"a", "b"}, pass));  // c is never called
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].level, InstallerStatus::kError);
    EXPECT_EQ(issues[0].text, "b failed");
    EXPECT_EQ(issues[0].action.code, Action::kFileError);
    EXPECT_EQ(Log(), "Error: b failed\r\n");
    EXPECT_TRUE(run.services.cancel.load());  // the whole installation is cancelled
    EXPECT_EQ(GetInstallerState().CurrentPassIndex, 0);
  }
}

TEST_F(OperationPassesTest, WarningsAreCollectedAndThePassGoesOn) {
  auto ops = AddSeveral(2);
  ops[0]->answers[kExecute] = InstallerStatus(InstallerStatus::kWarning, "careful <&>");
  ops[1]->answers[kExecute] = InstallerStatus(InstallerStatus::kMessage, "note");
  EXPECT_TRUE(Run(kExecute));
  EXPECT_EQ(log.Take(), Calls({"a", "b"}, kExecute));
  // Only the warning becomes an issue; the message goes to the log alone.
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].text, "careful <&>");
  // The log escapes markup characters, while the text kept in issues stays as it was given.
  EXPECT_EQ(Log(), "Warning: careful &lt;&amp;&gt;\r\nnote\r\n");
}

TEST_F(OperationPassesTest, NonfatalBlockDowngradesErrorsOfTheExecutingPass) {
  auto ops = AddSeveral(4);
  // The block opens inside a's call and closes inside d's, so b's error falls within it, and c
  // still runs after that error.
  ops[0]->during = [](int) { GetInstallerState().EnterNonfatal(); };
  ops[1]->answers[kExecute] = InstallerStatus(InstallerStatus::kError, "optional part", Action(Action::kReadError, "/p"));
  ops[3]->during = [](int) { GetInstallerState().LeaveNonfatal(); };
  EXPECT_TRUE(Run(kExecute));
  EXPECT_EQ(log.Take(), Calls({"a", "b", "c", "d"}, kExecute));
  EXPECT_TRUE(issues.empty());
  EXPECT_EQ(Log(), "optional part\r\n");  // plain, as a message
  EXPECT_FALSE(run.services.cancel.load());

  // A cancel inside the block is not downgraded.
  ops[0]->during = [this](int) {
    GetInstallerState().EnterNonfatal();
    run.services.cancel = true;
  };
  EXPECT_FALSE(Run(kValidate));
  EXPECT_EQ(log.Take(), Calls({"a"}, kValidate));
  // The pass stopped at a, so d's hook never closed the block. It is left by hand here to keep the
  // global state balanced.
  GetInstallerState().LeaveNonfatal();
}

TEST_F(OperationPassesTest, CancelBetweenOperationsInEachPass) {
  for (int pass = 0; pass < kPassCount; ++pass) {
    SCOPED_TRACE(kPassNames[pass]);
    // The streaming flag changes only the wording in the log, "halted" instead of "canceled"; the
    // calls and the return value are the same.
    for (bool streaming : {false, true}) {
      list.Clear();
      issues.clear();
      GetInstallLog().Clear();
      run.services.cancel = false;
      run.services.streaming = streaming;
      GetInstallerState().ResetCancel();
      auto ops = AddSeveral(3);
      // Requested while b runs: b's ok status is the first to reach the gate afterwards.
      ops[1]->during = [this](int) { run.services.cancel = true; };

      EXPECT_FALSE(Run(pass));
      EXPECT_EQ(log.Take(), Calls({"a", "b"}, pass));
      EXPECT_TRUE(issues.empty());  // a cancel is no issue
      EXPECT_EQ(GetInstallLog().Entries(), streaming ? "Installation halted.\r\n" : "Installation canceled.\r\n");
    }
  }
}

TEST_F(OperationPassesTest, CancelSeenByAJobWaitKeepsItsEmptyText) {
  auto ops = AddSeveral(2);
  // A cancel found between operations logs a line of its own, as the test above shows. Here the
  // wait that follows a's Execute finds it first, and the log stays empty.
  ops[0]->syncFlags = FileOperation::kWaitBefore | FileOperation::kWaitAfter;
  ops[0]->answers[kExecute] = InstallerStatus(InstallerStatus::kMessage, "a done");
  // The job keeps the wait pumping, so the wait is what sees the cancel.
  ops[0]->during = [this](int) {
    SubmitReporting(InstallerStatus(InstallerStatus::kMessage, "job done"));
    run.services.cancel = true;
  };
  EXPECT_FALSE(Run(kExecute));
  EXPECT_EQ(log.Take(), Calls({"a"}, kExecute));
  EXPECT_TRUE(issues.empty());
  EXPECT_EQ(GetInstallLog().Entries(), "");  // the wait's cancel replaced a's message
}

TEST_F(OperationPassesTest, CancelAtStopsTheExecutingPassOnly) {
  struct Case {
    const char* value;
    std::vector<std::string> executed;
    bool completes;
  };
  // With four weights of 0.25 the progress after each operation is 25, 50, 75 and 100. The value
  // 50 therefore stops after b, and 100 stops after d, when all have run but the pass still fails.
  // 101 is never reached. "abc" acts like 0 and stops after the first operation, while an empty
  // value switches the option off.
  const Case cases[] = {
      {"50", {"a", "b"}, false}, {"0", {"a"}, false},  {"abc", {"a"}, false},
      {"", {"a", "b", "c", "d"}, true}, {"100", {"a", "b", "c", "d"}, false}, {"101", {"a", "b", "c", "d"}, true},
  };
  auto ops = AddSeveral(4);
  ASSERT_TRUE(Run(kCalculate));  // weights become 0.25 each
  // Drops the calls of the calculating pass, which would otherwise show up in the first case.
  log.Take();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("cancelAt=") + c.value);
    run.services.cancel = false;
    GetInstallerState().ResetCancel();
    run.services.SetOption(kOptionCancelAt, c.value);
    EXPECT_EQ(Run(kExecute), c.completes);
    EXPECT_EQ(log.Take(), Calls(c.executed, kExecute));
    EXPECT_EQ(run.services.cancel.load(), !c.completes);
    // No other pass reads it.
    run.services.cancel = false;
    EXPECT_TRUE(Run(kPreflight));
    EXPECT_EQ(log.Take(), Calls({"a", "b", "c", "d"}, kPreflight));
  }
  EXPECT_TRUE(issues.empty());
}

TEST_F(OperationPassesTest, FailedJobKeepsTheNextWaitingOperationFromExecuting) {
  auto ops = AddSeveral(3);
  ops[0]->syncFlags = 1;  // lets its job run on
  ops[0]->during = [](int pass) {
    if (pass == kExecute) SubmitReporting(InstallerStatus(InstallerStatus::kError, "job failed", Action(Action::kWriteError, "/w")));
  };
  EXPECT_FALSE(Run(kExecute));
  // b waited first, saw the error and was neither begun nor executed; the error passed the gate.
  EXPECT_EQ(log.Take(), Calls({"a"}, kExecute));
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].text, "job failed");
  EXPECT_EQ(issues[0].action.code, Action::kWriteError);
  // The progress stack has depth 1 when nothing is open, so an operation that was begun would have
  // recorded at least 1. The 0 is the initial value.
  EXPECT_EQ(ops[1]->depthAtBegin, 0);  // never begun
  EXPECT_TRUE(run.services.cancel.load());
}

TEST_F(OperationPassesTest, JobsRunOnUnderOperationsThatDoNotWait) {
  // Holds a's job back until b executes. If b waited for that job, the gate would never open and
  // the test would hang.
  Gate gate;
  std::atomic<bool> done{false};
  // Starts as true, so the false expected below also proves that b's hook ran.
  bool doneWhileBExecuted = true;
  auto ops = AddSeveral(3);
  ops[0]->syncFlags = 1;
  ops[0]->during = [&](int pass) {
    if (pass == kExecute) SubmitReporting(InstallerStatus(InstallerStatus::kMessage, "late"), &gate, &done);
  };
  ops[1]->syncFlags = 0;
  ops[1]->during = [&](int pass) {
    if (pass != kExecute) return;
    doneWhileBExecuted = done.load();
    gate.Open();  // only now may a's job finish
  };
  // c waits before it begins, so the job is through by then.
  bool doneBeforeC = false;
  ops[2]->during = [&](int pass) {
    if (pass == kExecute) doneBeforeC = done.load();
  };
  EXPECT_TRUE(Run(kExecute));
  EXPECT_FALSE(doneWhileBExecuted);
  EXPECT_TRUE(doneBeforeC);
  EXPECT_EQ(Log(), "late\r\n");
}

TEST_F(OperationPassesTest, WaitAfterExecuteAndTheFinalWait) {
  std::atomic<bool> done{false};
  bool doneWhenBBegan = false;
  auto ops = AddSeveral(2);
  ops[0]->syncFlags = FileOperation::kWaitBefore | FileOperation::kWaitAfter;
  ops[0]->during = [&](int pass) {
    if (pass == kExecute) SubmitReporting(InstallerStatus(InstallerStatus::kMessage, "first"), nullptr, &done);
  };
  // b itself asks for no wait, so if a's job is done when b executes, it was a's kWaitAfter that
  // waited for it.
  ops[1]->syncFlags = 0;
  ops[1]->during = [&](int pass) {
    if (pass != kExecute) return;
    doneWhenBBegan = done.load();
    // Reported only to the final wait: its failure fails the pass without cancelling the install.
    SubmitReporting(InstallerStatus(InstallerStatus::kError, "last job failed"));
  };
  EXPECT_FALSE(Run(kExecute));
  EXPECT_TRUE(doneWhenBBegan);
  EXPECT_EQ(log.Take(), Calls({"a", "b"}, kExecute));
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].text, "last job failed");
  EXPECT_FALSE(run.services.cancel.load());
}

TEST_F(OperationPassesTest, ProgressRangesFollowTheNormalisedWeights) {
  auto ops = AddSeveral(3);
  // The weights add up to 4 and become 0.25, 0.75 and 0. The cursor therefore reads 0.25 during a
  // and 0.25 + 0.75 = 1 during b, and it stays at 1 during c, which adds nothing.
  ops[0]->weight = 1, ops[1]->weight = 3, ops[2]->weight = 0;
  ops[2]->opensProgress = false;
  ASSERT_TRUE(Run(kCalculate));
  GetProgressStack().Push(0.02f, 0.96f);  // the executing pass's share of the bar
  std::vector<float> cursors;
  for (TestOperation* op : ops) op->during = [&](int) { cursors.push_back(GetProgressStack().GetCursor()); };
  for (int pass : {kPreflight, kExecute, kPostflight}) {
    SCOPED_TRACE(kPassNames[pass]);
    cursors.clear();
    EXPECT_TRUE(Run(pass));
    // The same values in all three passes show that the cursor starts again from 0 each time.
    EXPECT_EQ(cursors, (std::vector<float>{0.25f, 1.0f, 1.0f}));
    // One level is always there and the Push above adds the second. a's own range is not open yet
    // when the depth is noted.
    EXPECT_EQ(ops[0]->depthAtBegin, 2);
    EXPECT_EQ(ops[2]->depthAtBegin, 2);  // b's range was popped
    EXPECT_EQ(GetProgressStack().Depth(), 2);  // every opened range popped; c opened none
  }
  // a's range ended at 0.02 + 0.96 * 0.25; b reported its start.
  EXPECT_NEAR(GetProgressStack().LastReported(), 0.02f + 0.96f * 0.25f, 1e-5);
  // Takes back this test's own Push, since the stack is shared with the tests that follow.
  GetProgressStack().Pop();
}

// Overrides only what every operation class must: the rest is the base's.
class MinimalOperation final : public FileOperation {
 public:
  InstallerStatus Validate() override { return InstallerStatus(); }
  InstallerStatus Execute() override {
    depthWhileExecuting = GetProgressStack().Depth();
    return InstallerStatus(InstallerStatus::kMessage, "executed");
  }
  int32_t depthWhileExecuting = 0;
};

TEST_F(OperationPassesTest, BaseDefaultsSucceedAndWeighNothing) {
  auto* minimal = new MinimalOperation;
  list.Append(minimal);
  list.Append(nullptr);  // never added
  EXPECT_EQ(list.Size(), 1u);
  for (int pass = 0; pass < kPassCount; ++pass) EXPECT_TRUE(Run(pass)) << kPassNames[pass];
  EXPECT_EQ(minimal->DurationWeight, 0.0f);
  EXPECT_EQ(minimal->DiskBytes, 0u);
  EXPECT_EQ(list.GetTotalDiskBytes(), 0u);
  // The base class opens a range even for a weight of 0, which adds one level to the depth of 1
  // outside the passes.
  EXPECT_EQ(minimal->depthWhileExecuting, 2);  // an empty range of its own
  EXPECT_EQ(GetProgressStack().Depth(), 1);
  EXPECT_EQ(minimal->GetJobSyncFlags(), FileOperation::kWaitBefore);
  EXPECT_EQ(minimal->Preload().level, 0);
  // Called directly, since no pass does it. The count then reads exactly 1, so the six passes
  // before had left it at 0.
  minimal->CountOperation();
  EXPECT_EQ(GetInstallerState().ExecutedOperationCount, 1);
  EXPECT_EQ(Log(), "executed\r\n");
  list.Clear();
  EXPECT_TRUE(list.IsEmpty());
}

}  // namespace
