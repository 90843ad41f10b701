// The installer program: installs or patches the game from its installation data. With a display
// (--window, or DISPLAY set and no message log asked for) it runs in its windows; otherwise
// without: progress goes to standard output, status lists to standard error, and every dialog
// gets its default answer.
#include "Application/InstallerProgram.h"

int main(int argc, char** argv) { return RunInstallerProgram(argc, argv); }
