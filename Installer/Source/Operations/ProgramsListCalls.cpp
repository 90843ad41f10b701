/*
 * The parameters are unnamed because no body reads them; each call just returns a
 * default-constructed status.
 */
#include "ProgramsListCalls.h"

InstallerStatus InstallerCreateAddRemoveProgramsEntry(const char*, const char*, const char*, const char*, const char*) {
  return InstallerStatus();
}

InstallerStatus InstallerUpdateAddRemoveProgramsVersion(const char*, const char*) { return InstallerStatus(); }

InstallerStatus InstallerInstallDirectX(uint32_t, uint32_t, const char*, bool&) { return InstallerStatus(); }
