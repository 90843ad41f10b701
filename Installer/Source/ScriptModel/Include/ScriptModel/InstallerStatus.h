// The installer's result record: a level, a text for the user and an Action. Every operation and
// pass returns one; collectors merge them so that the worst outcome wins, and the first Action
// other than "none" that reaches a status is the one it keeps.
#pragma once

#include <cstdint>

#include "Quorvane/Sys/Containers.h"
#include "ScriptModel/Action.h"

class InstallerStatus {
 public:
  static constexpr int32_t kOk = 0;
  static constexpr int32_t kMessage = 1;
  static constexpr int32_t kWarning = 2;
  static constexpr int32_t kError = 3;
  static constexpr int32_t kCancel = 4;

  // Level 0, empty text, the default Action.
  InstallerStatus();
  explicit InstallerStatus(int32_t level);
  // The Action's text is shared, not copied.
  InstallerStatus(int32_t level, const Quorvane::STL::String& text, const Action& action = Action());
  InstallerStatus(int32_t level, const char* text, const Action& action = Action());

  // Level 3, a copy of the text, Action 109 with an empty text.
  static InstallerStatus Error(const char* text);
  static InstallerStatus Error(const Quorvane::STL::String& text);

  // Always takes the other's level and text (so it can lower the level); takes its Action only
  // while this one's code is 100.
  InstallerStatus& Assign(const InstallerStatus& other);
  // Worse wins: assigns only when the other level is equal or greater, so among equal levels the
  // later text is kept.
  InstallerStatus& MergeWorse(const InstallerStatus& other);

  // Error or cancel.
  bool IsError() const { return level > kWarning; }

  // Seven characters wide: "SUCCESS", "MESSAGE", "WARNING", "  ERROR", " CANCEL"; "UNKNOWN" else.
  static const char* LevelName(int32_t level);

  int32_t level;
  Quorvane::STL::String text;
  Action action;
};

using InstallerStatusList = Quorvane::STL::Vector<InstallerStatus>;
