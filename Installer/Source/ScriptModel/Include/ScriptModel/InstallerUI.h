// The user-interface calls that the installer's worker code makes. Progress, message and Stop-button
// calls hand their values to the interface without waiting; a media request and a status list wait
// for the user's answer. The application registers the interface at start-up, bound to its main run loop; until
// it does, the calls go to the default handler, the application's headless recorder, which its start-up code
// registers before main.
#pragma once

#include <cstdint>

#include "Quorvane/Sys/Containers.h"
#include "ScriptModel/InstallerStatus.h"

class InstallerUIHandler {
 public:
  virtual ~InstallerUIHandler() = default;
  virtual void SetProgressMessage(const char* text, const char* format, int32_t number) = 0;
  virtual void UpdateProgress(float fraction, int32_t number, const char* text) = 0;
  virtual void DisableStop() = 0;
  // Blocks until the request is answered: the folder of the medium found, or "" when cancelled.
  virtual Quorvane::STL::String RequestMedia(const char* volumeName, const char* checkFile, const char* mediumName) = 0;
  // Shows the statuses with the message and the buttons (no second button when it is null) and
  // blocks until answered: 1 or 2 for the button clicked.
  virtual int32_t ShowErrorList(const InstallerStatusList& list, const char* message, const char* firstButton,
                                const char* secondButton, int32_t defaultAnswer) = 0;
  // Closes an open status list as cancelled and returns once it has closed.
  virtual void CancelErrorSheet() = 0;
};

namespace InstallerUI {

// The handler stays registered until replaced; null goes back to the default handler. Set it
// before other threads run.
void SetHandler(InstallerUIHandler* handler);
// The handler that stands in while none is registered. Without one, the answers are those of a
// run nobody watches: progress goes nowhere, media requests are cancelled and status lists take
// their default answer.
void SetDefaultHandler(InstallerUIHandler* handler);
// Never null.
InstallerUIHandler* GetHandler();

// With a format, the message becomes the format's localized expansion with the text as its
// argument; otherwise the text itself. The number is not used.
void SetProgressMessage(const char* text, const char* format, int32_t number);
// A fraction above 0 moves the bar; the number and the text are not used.
void UpdateProgress(float fraction, int32_t number, const char* text);
void DisableStop();

}  // namespace InstallerUI

// Asks the user for a medium and waits; the folder of the medium found (as FindMediaVolume gives
// it), or "" when the user cancels.
Quorvane::STL::String RequestMediaFromUser(const char* volumeName, const char* checkFile, const char* mediumName);

// The application's status sheet, which also keeps the message log of unattended runs. It is
// registered at start-up; until then ShowStatusSheet gives the default answer.
class StatusSheetHandler {
 public:
  virtual ~StatusSheetHandler() = default;
  virtual int32_t Show(const InstallerStatusList& list, const char* message, const char* firstButton,
                       const char* secondButton, int32_t defaultAnswer) = 0;
};

// Null removes the registration.
void RegisterStatusSheet(StatusSheetHandler* sheet);
// Tells the user about the statuses and returns the answer: 1 or 2 for the buttons (secondButton
// null: none). Any thread may call it.
int32_t ShowStatusSheet(const InstallerStatusList& list, const char* message, const char* firstButton,
                        const char* secondButton, int32_t defaultAnswer);
