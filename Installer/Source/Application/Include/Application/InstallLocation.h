// Whether the installer may put the game into a folder: not inside the system folder, and the
// folder's nearest existing ancestor and its volume can be examined.
#pragma once

#include "ScriptModel/InstallerStatus.h"

// Ok for an empty path. An error status names the step that failed, with the system's error
// code and the folder examined. No case-sensitivity warning: the file layer looks names up
// without regard to case on every volume.
InstallerStatus InstallerCanInstallToPath(const char* path);
