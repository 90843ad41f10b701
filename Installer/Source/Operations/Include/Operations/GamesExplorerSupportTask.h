// "support_task": a support link of the games-list entry; stored only.
#pragma once

#include "Operations/GamesExplorerTask.h"
#include "ScriptModel/AttributeParser.h"

class GamesExplorerSupportTask : public GamesExplorerTask {
 public:
  static InstallerStatus Create(GamesExplorerSupportTask** out, AttributeList attributes);
  InstallerStatus RegisterTask() override { return InstallerStatus(); }
};
