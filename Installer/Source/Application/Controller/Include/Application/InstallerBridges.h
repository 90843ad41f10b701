// How the installer's threads reach the interface: every call on the interface runs on the main
// thread. The bridges queue the call there; those that need an answer (a shown sheet, a dialog)
// make the calling thread wait for it. On the main thread itself a call runs at once.
#pragma once

#include <cstdint>

#include "Quorvane/Sys/Containers.h"
#include "ScriptModel/InstallerStatus.h"
#include "ScriptModel/InstallerUI.h"

using MainThreadFunction = void (*)(void* argument);
using NewThreadFunction = int32_t (*)(void* argument);

// Runs the function with its argument on the main thread; with wait, returns once it has run.
void RunOnMainThread(MainThreadFunction function, void* argument, bool wait);
// Starts a detached thread that runs the function; false when no thread could be made.
bool RunOnNewThread(NewThreadFunction function, void* argument, const char* name);

// The bridges of the progress sheet and the dialogs, as the install code calls them.
namespace InstallerUI {

// Waits until the sheet is shown; the notes path may be empty.
void ShowProgressSheet(const char* notesPath);
void EnableStop();
// The Stop button becomes OK; returns when the user clicked it.
void WaitForOK();
void ToggleWindow();
// Closes an open status list as cancelled; returns once it is closed.
void CancelErrorSheet();
// The part of the run now going on ("Validating", "Installing", ...), for the progress display,
// with the bytes it writes when known.
void SetPhase(const char* phase, uint64_t bytes = 0);

}  // namespace InstallerUI

// The installer's handler of the interface calls of the code below it (InstallerUI.h): each call
// goes to the controller on the main thread. The application registers it at start-up.
class InstallerBridgeUI final : public InstallerUIHandler {
 public:
  void SetProgressMessage(const char* text, const char* format, int32_t number) override;
  void UpdateProgress(float fraction, int32_t number, const char* text) override;
  void DisableStop() override;
  Quorvane::STL::String RequestMedia(const char* volumeName, const char* checkFile, const char* mediumName) override;
  int32_t ShowErrorList(const InstallerStatusList& list, const char* message, const char* firstButton,
                        const char* secondButton, int32_t defaultAnswer) override;
  void CancelErrorSheet() override;
};

InstallerBridgeUI& GetInstallerBridgeUI();
