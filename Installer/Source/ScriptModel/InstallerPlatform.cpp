/*
 * Reports administrator rights in every case and offers a platform step that does nothing.
 */
#include "ScriptModel/InstallerPlatform.h"

bool InstallerIsAdmin() { return true; }

void EmptyPlatformStep() {}
