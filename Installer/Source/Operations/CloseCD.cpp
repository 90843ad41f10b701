/*
 * Forgets the current source path and disc in the shared installer state. Preload and Execute both
 * do so, which keeps either pass from carrying them into later operations.
 */
#include "Operations/CloseCD.h"

#include "ScriptModel/InstallerJobController.h"

InstallerStatus CloseCD::Create(CloseCD** out, AttributeList) {
  *out = new CloseCD();
  return InstallerStatus();
}

InstallerStatus CloseCD::Clear() {
  InstallerState& state = GetInstallerState();
  state.CurrentSourcePath.clear();
  state.ClearCurrentDisc();
  return InstallerStatus();
}

InstallerStatus CloseCD::Validate() { return InstallerStatus(); }
InstallerStatus CloseCD::Preload() { return Clear(); }
InstallerStatus CloseCD::Execute() { return Clear(); }
