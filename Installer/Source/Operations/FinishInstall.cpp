/*
 * Closes the install script: the conflict-checking pass plans the log file and the postflight pass
 * reports success. Validating and executing do nothing.
 */
#include "Operations/FinishInstall.h"

#include "ConflictManager/ConflictManager.h"
#include "ScriptModel/InstallLogLines.h"
#include "ScriptModel/LocalizedText.h"
#include "ScriptModel/TextUtilities.h"

InstallerStatus FinishInstall::Create(FinishInstall** out, AttributeList) {
  *out = new FinishInstall();
  return InstallerStatus();
}

InstallerStatus FinishInstall::Validate() { return InstallerStatus(); }

InstallerStatus FinishInstall::Execute() { return InstallerStatus(); }

InstallerStatus FinishInstall::ConflictCheck() {
  const Quorvane::STL::String logFile = GetInstallLogFileName();
  // Without a log file name there is nothing to plan.
  if (logFile.empty()) return InstallerStatus();
  // Optional: a log file that cannot be planned only warns, and warnings are dropped here.
  InstallerStatus result;
  result.MergeWorse(GetConflictManager().AddFileOrWarn(1, ToBackslashes(logFile).c_str(), DefaultUninstallInfo,
                                                       ReplaceConflictResolution, true));
  // Errors go back to the caller; anything milder is replaced by a fresh success status.
  return result.level >= InstallerStatus::kError ? result : InstallerStatus();
}

InstallerStatus FinishInstall::Postflight() {
  // The text travels in a status of message level, so the success line is reported the same way as
  // other statuses.
  return InstallerStatus(InstallerStatus::kMessage, FormatLocalizedText("{InstallSuccessful}"));
}
