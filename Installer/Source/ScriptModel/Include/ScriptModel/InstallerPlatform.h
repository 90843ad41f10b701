// Answers of the platform that the script model asks for.
#pragma once

// Every user may install on this platform.
bool InstallerIsAdmin();
// The platform step at the end of the system conditions: nothing on this platform.
void EmptyPlatformStep();
