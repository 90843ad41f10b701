/*
 * Pops the top archive from the installer state's stack. Preload accepts an empty stack as
 * success, while Execute passes on whatever status PopArchive gives.
 */
#include "Operations/CloseArchive.h"

#include "ScriptModel/InstallerJobController.h"

InstallerStatus CloseArchive::Create(CloseArchive** out, AttributeList) {
  *out = new CloseArchive();
  return InstallerStatus();
}

InstallerStatus CloseArchive::Validate() { return InstallerStatus(); }

InstallerStatus CloseArchive::Preload() {
  ArchiveEntry top;
  if (!GetInstallerState().GetTopArchive(top)) return InstallerStatus();
  return GetInstallerState().PopArchive();
}

InstallerStatus CloseArchive::Execute() { return GetInstallerState().PopArchive(); }
