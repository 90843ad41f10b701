/*
 * Ends the current repack target in every pass except Validate, so that each pass over the script
 * leaves the shared state closed for the operations that follow.
 */
#include "Operations/CloseRepackTarget.h"

#include "ScriptModel/InstallerJobController.h"

InstallerStatus CloseRepackTarget::Create(CloseRepackTarget** out, AttributeList) {
  *out = new CloseRepackTarget();
  return InstallerStatus();
}

InstallerStatus CloseRepackTarget::Close() {
  InstallerState& state = GetInstallerState();
  // The backup path belongs to the target being closed and is cleared first, so it is gone even if
  // closing fails.
  state.WriteCacheBackupPath.clear();
  return state.CloseRepackTarget();
}

InstallerStatus CloseRepackTarget::Validate() { return InstallerStatus(); }

InstallerStatus CloseRepackTarget::CalculateDiskSpaceAndInstallDuration() {
  // Closing adds no time or disk space to the estimate, but the state must still be closed here.
  DurationWeight = 0;
  DiskBytes = 0;
  return Close();
}

InstallerStatus CloseRepackTarget::ConflictCheck() { return Close(); }
InstallerStatus CloseRepackTarget::Preflight() { return Close(); }
InstallerStatus CloseRepackTarget::Preload() { return Close(); }
InstallerStatus CloseRepackTarget::Execute() { return Close(); }
InstallerStatus CloseRepackTarget::Postflight() { return Close(); }
int32_t CloseRepackTarget::GetJobSyncFlags() { return 0; }
