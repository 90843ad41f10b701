#include "Operations/ProgramsListCalls.h"

InstallerStatus InstallerCreateAddRemoveProgramsEntry(const char*, const char*, const char*, const char*, const char*) {
  return InstallerStatus();
}

InstallerStatus InstallerUpdateAddRemoveProgramsVersion(const char*, const char*) { return InstallerStatus(); }
