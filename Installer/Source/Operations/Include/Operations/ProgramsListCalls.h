// The platform calls behind the programs-list elements. This platform keeps no list of installed
// programs, so each one does nothing and succeeds; the operations' own checks and uninstall
// elements still apply.
#pragma once

#include "ScriptModel/InstallerStatus.h"

InstallerStatus InstallerCreateAddRemoveProgramsEntry(const char* productName, const char* iconFilePath,
                                                      const char* uninstallerPath, const char* installFolder,
                                                      const char* version);
InstallerStatus InstallerUpdateAddRemoveProgramsVersion(const char* productName, const char* version);
