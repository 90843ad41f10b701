/*
 * Reads the attributes of a games-list registration, keeping the executable in the operation and
 * the identifier in the shared installer state.
 */
#include "Operations/RegisterInGamesExplorer.h"

#include "ScriptModel/AttributeValues.h"
#include "ScriptModel/InstallerJobController.h"

InstallerStatus RegisterInGamesExplorer::Create(RegisterInGamesExplorer** out, AttributeList attributes) {
  static const AttributeParser<RegisterInGamesExplorer> table{
      {"guid", &RegisterInGamesExplorer::SetGuid},
      {"executable", &RegisterInGamesExplorer::SetExecutable},
  };
  RegisterInGamesExplorer* operation = new RegisterInGamesExplorer();
  *out = operation;
  return table.Parse(*operation, attributes);
}

// The value outlives this operation because it goes into the installer state while parsing; a
// second element with a guid replaces it.
InstallerStatus RegisterInGamesExplorer::SetGuid(const char* value) {
  GetInstallerState().GamesExplorerGuid = AttributeText(value);
  return InstallerStatus();
}

InstallerStatus RegisterInGamesExplorer::SetExecutable(const char* value) {
  executable = AttributeText(value);
  return InstallerStatus();
}
