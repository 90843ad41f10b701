/*
 * Takes the shared installer state out of a nonfatal block when executed; it ignores attributes
 * and has nothing to validate.
 */
#include "Operations/EndNonfatal.h"

#include "ScriptModel/InstallerJobController.h"

InstallerStatus EndNonfatal::Create(EndNonfatal** out, AttributeList) {
  *out = new EndNonfatal();
  return InstallerStatus();
}

InstallerStatus EndNonfatal::Validate() { return InstallerStatus(); }

InstallerStatus EndNonfatal::Execute() {
  GetInstallerState().LeaveNonfatal();
  return InstallerStatus();
}
