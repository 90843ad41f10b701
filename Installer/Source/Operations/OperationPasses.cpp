/*
 * Drives the operation list through the installation's passes, from validation to postflight.
 * WalkPass calls the pass's handler on one operation after another and gives each status to
 * HandleOperationStatus, which logs it, collects issues and decides whether to go on. A stop ends
 * the run, its jobs and the open archives; a full walk waits for the remaining jobs before it pops
 * the archives. RunCalculatePass also totals disk space and scales the duration weights that
 * progress is based on.
 */
#include "Operations/OperationPasses.h"

#include <cmath>
#include <climits>
#include <cstdlib>

#include "ScriptModel/InstallLogLines.h"
#include "ScriptModel/InstallerJobController.h"
#include "ScriptModel/InstallerServices.h"
#include "ScriptModel/JobWaits.h"
#include "ScriptModel/LocalizedText.h"
#include "ScriptModel/ProgressStack.h"

using Text = Quorvane::STL::String;

namespace {

enum class Pass { kValidate, kCalculate, kConflict, kPreflight, kExecute, kPostflight };

// The leading decimal integer, as atoi reads it (0 for none), clamped instead of overflowing.
int LeadingInteger(const Text& text) {
  // Trailing text is ignored, so "50%" gives 50.
  long value = std::strtol(text.c_str(), nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

// The "cancelAt" test of the executing pass: the cursor has reached the given percentage.
bool CancelAtReached() {
  Text value = GetOptionValue(kOptionCancelAt);
  if (value.empty()) return false;
  // "50" is reached at cursor 0.5. Text without a number reads as 0, which is reached after the
  // first operation.
  return static_cast<double>(GetProgressStack().GetCursor()) >= static_cast<double>(LeadingInteger(value)) * 0.01;
}

// A stopped pass cancels the whole installation; what its jobs would still report is dropped.
void StopPass() {
  GetInstallerServices().StopRun();
  // Jobs are ended before the archives are popped, since a running job may still be reading from
  // one.
  FinishJobsAndClearStatus();
  GetInstallerState().PopAllArchives();
}

InstallerStatus WithProgress(FileOperation& operation, InstallerStatus (FileOperation::*call)()) {
  bool opened = false;
  operation.BeginProgress(opened);
  InstallerStatus status = (operation.*call)();
  // Popped only if BeginProgress opened a level, which keeps the progress stack balanced.
  if (opened) GetProgressStack().Pop();
  return status;
}

InstallerStatus ExecuteOne(FileOperation& operation) {
  InstallerStatus status;
  if (operation.GetJobSyncFlags() & FileOperation::kWaitBefore) status.MergeWorse(WaitForJobs(false));
  // An operation whose earlier jobs failed or were cancelled is neither begun nor executed.
  if (status.level > InstallerStatus::kWarning) return status;
  bool opened = false;
  operation.BeginProgress(opened);
  // Merged, not assigned, so a warning from the jobs awaited above survives a successful Execute.
  status.MergeWorse(operation.Execute());
  // After a failure the wait is skipped, but the progress level is still popped below.
  if (status.level <= InstallerStatus::kWarning && (operation.GetJobSyncFlags() & FileOperation::kWaitAfter))
    status.MergeWorse(WaitForJobs(false));
  if (opened) GetProgressStack().Pop();
  return status;
}

InstallerStatus RunOne(Pass pass, FileOperation& operation) {
  switch (pass) {
    case Pass::kValidate: return operation.Validate();
    case Pass::kCalculate: return operation.CalculateDiskSpaceAndInstallDuration();
    case Pass::kConflict: return operation.ConflictCheck();
    case Pass::kPreflight: return WithProgress(operation, &FileOperation::Preflight);
    case Pass::kExecute: return ExecuteOne(operation);
    case Pass::kPostflight: return WithProgress(operation, &FileOperation::Postflight);
  }
  return InstallerStatus();
}

bool WalkPass(Pass pass, FileOperationList& list, InstallerStatusList& issues) {
  bool cancelSeen = false;
  ++GetInstallerState().PassWalk;
  GetProgressStack().SetCursor(0);
  if (pass == Pass::kExecute) {
    InstallerState& state = GetInstallerState();
    state.ExecutedOperationCount = 0;
    state.OperationTotal = static_cast<int32_t>(list.Size());
  }
  for (FileOperation* operation : list) {
    InstallerStatus status = RunOne(pass, *operation);
    // The operation's own status is logged and collected before the cancelAt test, so a stop there
    // does not lose it.
    bool goOn = HandleOperationStatus(status, issues, cancelSeen);
    const bool cancelAt = pass == Pass::kExecute && CancelAtReached();
    // The test's stop stands for the user's, and the run is told as stopped, not failed.
    if (cancelAt) GetInstallerServices().RequestCancel();
    if (cancelAt || !goOn) {
      StopPass();
      return false;
    }
  }
  // Jobs still running after the last operation report here, and their status is judged like that
  // of one more operation.
  InstallerStatus final = WaitForJobs(false);
  bool accepted = HandleOperationStatus(final, issues, cancelSeen);
  GetInstallerState().PopAllArchives();
  return accepted;
}

}  // namespace

bool HandleOperationStatus(InstallerStatus& status, InstallerStatusList& issues, bool& cancelSeen) {
  // Once a cancel has been seen, the answer stays false for later statuses too.
  bool result = !cancelSeen;
  InstallerServices& services = GetInstallerServices();
  // A pending cancel request replaces even a successful status, and cancelSeen makes that happen
  // once, so one cancel message is logged.
  if (!cancelSeen && services.IsCancelRequested() && status.level != InstallerStatus::kCancel) {
    cancelSeen = true;
    Text text = FormatLocalizedText(services.IsStreamingInitialized() ? "{InstallationHalted}" : "{InstallCanceled}");
    status.Assign(InstallerStatus(InstallerStatus::kCancel, text));
  }
  if (status.level > InstallerStatus::kWarning) {
    // Inside a nonfatal block an error is lowered to a message and counted: it is still logged,
    // but it does not reach issues or stop the pass. A cancel is not softened.
    if (status.level == InstallerStatus::kError && GetInstallerState().InNonfatal()) {
      status.Assign(InstallerStatus(InstallerStatus::kMessage, status.text));
      ++GetInstallerState().SkippedFailures;
    } else {
      result = false;
    }
  }
  if (status.level == InstallerStatus::kWarning || status.level == InstallerStatus::kError) issues.push_back(status);
  AddStatusToInstallLog(status);
  return result;
}

bool RunValidatePass(FileOperationList& list, InstallerStatusList& issues) {
  return WalkPass(Pass::kValidate, list, issues);
}

bool RunCalculatePass(FileOperationList& list, InstallerStatusList& issues) {
  if (!WalkPass(Pass::kCalculate, list, issues)) return false;
  // Reset only after a complete walk; a stopped one leaves the previous total in place.
  list.totalDiskBytes_ = 0;
  if (list.IsEmpty()) return true;
  uint64_t total = 0;
  double weights = 0;
  for (const FileOperation* operation : list) {
    total += operation->DiskBytes;
    weights += operation->DurationWeight;
  }
  list.totalDiskBytes_ = total;
  // Weights that add up to nothing stay as they are, so the cursor stays finite (it then does not
  // move across the pass).
  if (weights != 0 && std::isfinite(1.0 / weights)) {
    // Makes the weights add up to about 1: weights 1 and 3 become 0.25 and 0.75.
    const double scale = 1.0 / weights;
    for (FileOperation* operation : list)
      operation->DurationWeight = static_cast<float>(operation->DurationWeight * scale);
  }
  return true;
}

bool RunConflictPass(FileOperationList& list, InstallerStatusList& issues) {
  return WalkPass(Pass::kConflict, list, issues);
}

bool RunPreflightPass(FileOperationList& list, InstallerStatusList& issues) {
  return WalkPass(Pass::kPreflight, list, issues);
}

bool RunExecutePass(FileOperationList& list, InstallerStatusList& issues) {
  return WalkPass(Pass::kExecute, list, issues);
}

bool RunPostflightPass(FileOperationList& list, InstallerStatusList& issues) {
  return WalkPass(Pass::kPostflight, list, issues);
}
