/*
 * Switches the shared installer state to its nonfatal mode, and does so only in Execute, so
 * validation leaves that mode as it was.
 */
#include "Operations/BeginNonfatal.h"

#include "Operations/OperationCreate.h"
#include "ScriptModel/InstallerJobController.h"

InstallerStatus BeginNonfatal::Create(BeginNonfatal** out, AttributeList attributes) {
  return CreateWithoutAttributes(out, attributes, "BeginNonfatal");
}

InstallerStatus BeginNonfatal::Validate() { return InstallerStatus(); }

InstallerStatus BeginNonfatal::Execute() {
  GetInstallerState().EnterNonfatal();
  return InstallerStatus();
}
