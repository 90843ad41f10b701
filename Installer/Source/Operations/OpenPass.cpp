/*
 * Raises the installer state's CurrentPassIndex by one whenever the operation is reached. The
 * handlers of the different phases all forward to NextPass, so operations placed later in the list
 * see the same index in validation, preloading and execution alike.
 */
#include "Operations/OpenPass.h"

#include "Operations/OperationCreate.h"
#include "ScriptModel/InstallerJobController.h"

InstallerStatus OpenPass::Create(OpenPass** out, AttributeList attributes) {
  return CreateWithoutAttributes(out, attributes, "OpenPass");
}

InstallerStatus OpenPass::NextPass() {
  ++GetInstallerState().CurrentPassIndex;
  return InstallerStatus();
}

InstallerStatus OpenPass::Validate() { return NextPass(); }
InstallerStatus OpenPass::CalculateDiskSpaceAndInstallDuration() { return NextPass(); }
InstallerStatus OpenPass::ConflictCheck() { return NextPass(); }
InstallerStatus OpenPass::Preflight() { return NextPass(); }
InstallerStatus OpenPass::Preload() { return NextPass(); }
InstallerStatus OpenPass::Execute() { return NextPass(); }
InstallerStatus OpenPass::Postflight() { return NextPass(); }
