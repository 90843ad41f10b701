// Telling the user about a list of statuses and getting an answer. For unattended runs the
// "errors" option names a message log instead: the list is appended to it as text lines and the
// caller's default answer stands, without any window.
#pragma once

#include <cstdint>

#include "ScriptModel/InstallerStatus.h"
#include "ScriptModel/InstallerUI.h"

// The sheet behind ShowStatusSheet, registered at start-up.
class StatusSheet final : public StatusSheetHandler {
 public:
  // The answer: 1 or 2 for the buttons (secondButton null: none), the default answer in
  // message-log mode, 1 for a lone cancel without text and without a second button (nothing is
  // shown). Any thread may call it; only one thread shows a list at a time.
  int32_t Show(const InstallerStatusList& list, const char* message, const char* firstButton,
               const char* secondButton, int32_t defaultAnswer) override;
};

// Closes a list that is showing as cancelled; the end of a run calls it.
void CancelStatusSheet();
// Set while a list is showing.
bool IsErrorSheetShown();
