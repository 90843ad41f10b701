// The platform calls behind the programs-list and graphics-runtime elements. This platform keeps
// no list of installed programs and has no such runtime to install, so each one does nothing and
// succeeds; the operations' own checks and uninstall elements still apply.
#pragma once

#include <cstdint>

#include "ScriptModel/InstallerStatus.h"

InstallerStatus InstallerCreateAddRemoveProgramsEntry(const char* productName, const char* iconFilePath,
                                                      const char* uninstallerPath, const char* installFolder,
                                                      const char* version);
InstallerStatus InstallerUpdateAddRemoveProgramsVersion(const char* productName, const char* version);
// Leaves the restart flag as it is (false when the caller set it so).
InstallerStatus InstallerInstallDirectX(uint32_t minimumMajor, uint32_t minimumMinor, const char* versionText,
                                        bool& restartRequired);
