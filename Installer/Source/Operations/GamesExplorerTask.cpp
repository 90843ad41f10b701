/*
 * Holds what both kinds of games-list task share: the setters their attribute tables point to and
 * the symbol expansion applied to name and file.
 */
#include "Operations/GamesExplorerTask.h"

#include "ScriptModel/AttributeValues.h"
#include "ScriptModel/InstallerJobController.h"
#include "ScriptModel/InstallerProductData.h"
#include "ScriptModel/PageLocalization.h"
#include "ScriptModel/SymbolTables.h"
#include "ScriptModel/Symbols.h"

Quorvane::STL::String ExpandTaskText(const char* value) {
  Quorvane::STL::String text = GetSymbols().ExpandSymbols(value);
  // Starts again from the raw value, not from the first result. A text the symbols changed to
  // something non-empty skips both fallbacks.
  if (text == value) text = GetInstallerProductData().ExpandSymbols(value);
  if (text.empty()) text = GetPageLocalization().ExpandSymbols(value);
  return text;
}

// Takes its own copy, so a later change of the state's guid does not reach this task.
GamesExplorerTask::GamesExplorerTask() : guid(GetInstallerState().GamesExplorerGuid) {}

InstallerStatus GamesExplorerTask::SetName(const char* value) {
  name = ExpandTaskText(value);
  return InstallerStatus();
}

InstallerStatus GamesExplorerTask::SetFile(const char* value) {
  file = ExpandTaskText(value);
  return InstallerStatus();
}

InstallerStatus GamesExplorerTask::SetAllUsers(const char* value) {
  allUsers = AttributeFlag(value);
  return InstallerStatus();
}
