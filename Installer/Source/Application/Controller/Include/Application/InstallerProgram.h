// The installer program: the options read, the interface chosen (windows on a display, or none),
// the controller woken, and the application run until the install or patch has ended. The exit
// status is the controller's.
#pragma once

#include <string>

namespace Platform::UI {
class ScriptedResponder;
}

struct InstallerProgramSettings {
  // Answers every dialog and sheet; with it the windows are made without a display (tests).
  Platform::UI::ScriptedResponder* responder = nullptr;
  // Where the skin archive and the bundle's pictures lie; empty: the bundle's resource folder.
  std::string resourceFolder;
  std::string pictureFolder;
};

int RunInstallerProgram(int argc, char** argv, const InstallerProgramSettings& settings = InstallerProgramSettings());
