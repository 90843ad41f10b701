#include "ScriptModel/JobWaits.h"

#include "ScriptModel/InstallerJobController.h"
#include "ScriptModel/InstallerServices.h"

namespace {

// Upper bound of one sleep between pumps: a finished job wakes the thread at once, so this only
// bounds how late a cancel request is seen while every job runs long.
constexpr uint32_t kLongestSleepMilliseconds = 20;

void TakeReportedStatuses(InstallerJobController& controller, InstallerStatus& result) {
  InstallerStatus reported;
  while (controller.GetStatusQueue().TryPop(reported)) result.MergeWorse(reported);
}

}  // namespace

InstallerStatus WaitForJobs(bool untilBacklogLow) {
  InstallerJobController& controller = GetInstallerState();
  InstallerServices& services = GetInstallerServices();
  InstallerStatus result;
  for (;;) {
    if (!controller.Update()) {
      // The last jobs may have reported after the previous drain; their statuses belong to this
      // wait, else a failure of the final jobs of a pass would never be seen.
      TakeReportedStatuses(controller, result);
      return result;
    }
    if (untilBacklogLow && controller.IsBacklogLow()) return result;
    TakeReportedStatuses(controller, result);
    if (services.IsCancelRequested()) result.MergeWorse(InstallerStatus(InstallerStatus::kCancel));
    // Inside a nonfatal block an error becomes a message and the run goes on: the failed chain
    // has already cut its own later jobs, and the other outputs' jobs still run to their end.
    if (result.IsError() && !(result.level == InstallerStatus::kError && controller.InNonfatal())) {
      controller.CancelAndWait();
      return result;
    }
    controller.WaitForFinishedJob(kLongestSleepMilliseconds);
  }
}

void FinishJobsAndClearStatus() {
  InstallerJobController& controller = GetInstallerState();
  controller.CancelAndWait();
  controller.GetStatusQueue().Clear();
}
