// A task of the games-list entry ("play_task", "support_task"): stored, without effect on this
// platform. The guid is the installer state's games-list guid when the task is made.
#pragma once

#include "Operations/FileOperation.h"
#include "Quorvane/Sys/Containers.h"

class GamesExplorerTask : public FileOperation {
 public:
  GamesExplorerTask();
  InstallerStatus Validate() override { return InstallerStatus(); }
  InstallerStatus ConflictCheck() override { return InstallerStatus(); }
  InstallerStatus Execute() override { return InstallerStatus(); }
  InstallerStatus Postflight() override { return InstallerStatus(); }
  // Registers the task with the games list; nothing calls it on this platform.
  virtual InstallerStatus RegisterTask() = 0;

  Quorvane::STL::String name, file;
  bool allUsers = true;
  Quorvane::STL::String guid;

 protected:
  InstallerStatus SetName(const char* value);
  InstallerStatus SetFile(const char* value);
  InstallerStatus SetAllUsers(const char* value);
};

// Symbols first; a text they leave unchanged comes from the product data, and one that comes out
// empty from the page localization.
Quorvane::STL::String ExpandTaskText(const char* value);
