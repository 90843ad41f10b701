/*
 * Builds a play task from its attributes, using the base class setters for the name, file and
 * all_users values and its own for the other two.
 */
#include "Operations/GamesExplorerPlayTask.h"

#include "ScriptModel/AttributeValues.h"

InstallerStatus GamesExplorerPlayTask::Create(GamesExplorerPlayTask** out, AttributeList attributes) {
  static const AttributeParser<GamesExplorerPlayTask> table{
      {"name", &GamesExplorerPlayTask::SetName},
      {"file", &GamesExplorerPlayTask::SetFile},
      {"args", &GamesExplorerPlayTask::SetArgs},
      {"working_dir", &GamesExplorerPlayTask::SetWorkingFolder},
      {"all_users", &GamesExplorerPlayTask::SetAllUsers},
  };
  // Handed out before parsing, so the caller holds the object even when an attribute is refused.
  GamesExplorerPlayTask* operation = new GamesExplorerPlayTask();
  *out = operation;
  return table.Parse(*operation, attributes);
}

InstallerStatus GamesExplorerPlayTask::SetArgs(const char* value) {
  // Taken without ExpandTaskText, unlike the name and file.
  args = AttributeText(value);
  return InstallerStatus();
}

InstallerStatus GamesExplorerPlayTask::SetWorkingFolder(const char* value) {
  workingFolder = AttributeText(value);
  return InstallerStatus();
}
