/*
 * Turns the attributes of a folder element into an operation whose whole effect is a registration
 * with the conflict manager. The setters store the attributes, Validate checks the uninstall
 * settings for a folder, and ConflictCheck joins the path to the current target path and registers
 * the result under the current pass. Preflight and Execute have no work of their own, so a folder
 * that is not registered in ConflictCheck is not handled by this class at all.
 */
#include "Operations/CreateFolder.h"

#include "ConflictManager/ConflictManager.h"
#include "Operations/OperationCreate.h"
#include "Operations/ScriptPath.h"
#include "ScriptModel/AttributeValues.h"
#include "ScriptModel/InstallerJobController.h"

InstallerStatus CreateFolder::Create(CreateFolder** out, AttributeList attributes) {
  static const AttributeParser<CreateFolder> table{
      {"path", &CreateFolder::SetPath},
      {"conflict", &CreateFolder::SetConflict},
      {"uninstall", &CreateFolder::SetUninstall},
      {"option_message", &CreateFolder::SetOptionMessage},
      {"grant_everyone", &CreateFolder::SetGrantEveryone},
  };
  return CreateWithAttributes(out, attributes, table);
}

InstallerStatus CreateFolder::SetPath(const char* value) {
  path_ = AttributeText(value);
  return InstallerStatus();
}

InstallerStatus CreateFolder::SetConflict(const char* value) { return conflict_.Parse(AttributeText(value).c_str()); }

InstallerStatus CreateFolder::SetUninstall(const char* value) {
  return uninstall_.SetUninstallType(AttributeText(value).c_str());
}

InstallerStatus CreateFolder::SetOptionMessage(const char* value) {
  uninstall_.option_message = AttributeText(value);
  return InstallerStatus();
}

InstallerStatus CreateFolder::SetGrantEveryone(const char* value) {
  grantEveryone_ = AttributeFlag(value);
  return InstallerStatus();
}

InstallerStatus CreateFolder::Validate() { return uninstall_.ValidateForFolder(); }

InstallerStatus CreateFolder::ConflictCheck() {
  InstallerState& state = GetInstallerState();
  Quorvane::STL::String folder;
  InstallerStatus status = JoinScriptPath(state.CurrentTargetPath, path_, "CreateFolder::ConflictCheck", folder);
  // The join can fail, and its error goes back before anything is registered. The folder string is
  // used only after a successful join.
  if (status.IsError()) return status;
  return GetConflictManager().AddFolderOrWarn(state.CurrentPassIndex, folder.c_str(), uninstall_, conflict_, false,
                                              grantEveryone_);
}

InstallerStatus CreateFolder::Preflight() { return InstallerStatus(); }

InstallerStatus CreateFolder::Execute() { return InstallerStatus(); }
