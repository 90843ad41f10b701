#include "InstallerJob.h"

InstallerJob::InstallerJob(int32_t inputCount, uint32_t line)
    : Job(inputCount), statusQueue_(GetInstallerState().GetStatusQueue()), line_(line) {}

InstallerJob::~InstallerJob() = default;

void InstallerJob::ReportStatus(const InstallerStatus& status) {
  // The line note would be merged as a message and so never outrank a reported warning or error;
  // the status goes on as it is.
  statusQueue_.Push(status);
}
