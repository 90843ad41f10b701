// "play_task": a task that starts the game from the games list; stored only.
#pragma once

#include "Operations/GamesExplorerTask.h"
#include "ScriptModel/AttributeParser.h"

class GamesExplorerPlayTask : public GamesExplorerTask {
 public:
  static InstallerStatus Create(GamesExplorerPlayTask** out, AttributeList attributes);
  InstallerStatus RegisterTask() override { return InstallerStatus(); }

  Quorvane::STL::String args, workingFolder;

 private:
  InstallerStatus SetArgs(const char* value);
  InstallerStatus SetWorkingFolder(const char* value);
};
