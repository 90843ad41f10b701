/*
 * Builds a support task purely from the setters inherited from the base class; the task is handed
 * out before its attributes are parsed, so it exists even when parsing fails.
 */
#include "Operations/GamesExplorerSupportTask.h"

InstallerStatus GamesExplorerSupportTask::Create(GamesExplorerSupportTask** out, AttributeList attributes) {
  static const AttributeParser<GamesExplorerSupportTask> table{
      {"name", &GamesExplorerSupportTask::SetName},
      {"file", &GamesExplorerSupportTask::SetFile},
      {"all_users", &GamesExplorerSupportTask::SetAllUsers},
  };
  GamesExplorerSupportTask* operation = new GamesExplorerSupportTask();
  *out = operation;
  return table.Parse(*operation, attributes);
}
