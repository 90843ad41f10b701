// "register_games_explorer": stored, without effect on this platform; its guid becomes the
// installer state's games-list guid, which every task made afterwards copies.
#pragma once

#include "Operations/PlatformRegistration.h"
#include "Quorvane/Sys/Containers.h"
#include "ScriptModel/AttributeParser.h"

class RegisterInGamesExplorer : public PlatformRegistration {
 public:
  static InstallerStatus Create(RegisterInGamesExplorer** out, AttributeList attributes);

  Quorvane::STL::String executable;

 private:
  InstallerStatus SetGuid(const char* value);
  InstallerStatus SetExecutable(const char* value);
};
