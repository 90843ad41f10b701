/*
 * Asks the conflict manager to remove a file, an empty folder or a whole folder tree, without
 * touching the disk itself. ConflictCheck decides: it starts from the configured warning, looks at
 * the object as it will be after the current pass, and lets an equal or worse status replace the
 * result. Execute only marks the removal as nonfatal when a nonfatal block is in force. Both take
 * the path from FullPath, so they refer to the same object.
 */
#include "Operations/DeleteFile.h"

#include "ConflictManager/ConflictManager.h"
#include "Operations/OperationCreate.h"
#include "Operations/ScriptPath.h"
#include "ScriptModel/AttributeValues.h"
#include "ScriptModel/InstallerJobController.h"
#include "ScriptModel/LocalizedText.h"
#include "ScriptModel/TextUtilities.h"

namespace {

// Takes the other status when it is at least as bad.
void TakeIfWorse(InstallerStatus& result, const InstallerStatus& other) {
  // On a tie the newer status wins, so a warning from the conflict manager replaces the one
  // configured in the script.
  if (other.level >= result.level) result.Assign(other);
}

}  // namespace

InstallerStatus DeleteFile::Create(DeleteFile** out, AttributeList attributes) {
  static const AttributeParser<DeleteFile> table{
      {"type", &DeleteFile::SetType},
      {"path", &DeleteFile::SetPath},
      {"warning", &DeleteFile::SetWarning},
      {"optional", &DeleteFile::SetOptional},
      {"__use_source_path__", &DeleteFile::SetUseSourcePath},
  };
  return CreateWithAttributes(out, attributes, table);
}

InstallerStatus DeleteFile::SetType(const char* value) {
  static const AttributeNameTable types =
      AttributeNameTable::InitKeywords({{"file", kFile}, {"folder", kFolder}, {"recursive_folder", kRecursiveFolder}});
  int found = 0;
  // The type changes only on a match, so an unknown word leaves it as it was. A null value is
  // reported as an empty word.
  if (value != nullptr && types.Find(value, found)) {
    type_ = found;
    return InstallerStatus();
  }
  return InstallerStatus::Error(FormatText("Unrecognized delete type \"%s\". (DeleteFile::SetType)", value ? value : ""));
}

InstallerStatus DeleteFile::SetPath(const char* value) {
  path_ = AttributeText(value);
  return InstallerStatus();
}

InstallerStatus DeleteFile::SetWarning(const char* value) {
  // The text is kept as a ready status of warning level. ConflictCheck starts from it, so it is
  // reported even when the deletion itself raises no complaint.
  warning_ = InstallerStatus(InstallerStatus::kWarning, AttributeText(value));
  return InstallerStatus();
}

InstallerStatus DeleteFile::SetOptional(const char* value) {
  optional_ = AttributeFlag(value);
  return InstallerStatus();
}

InstallerStatus DeleteFile::SetUseSourcePath(const char* value) {
  useSourcePath_ = AttributeFlag(value);
  return InstallerStatus();
}

InstallerStatus DeleteFile::Validate() {
  // An empty path is refused only for a file. The folder types may leave it empty, and then the
  // base path is all there is to join.
  if (path_.empty() && type_ == kFile) {
    return InstallerStatus::Error(FormatLocalizedText("Path not specified. {ContactTechSupport} (DeleteFile::Validate)"));
  }
  return InstallerStatus();
}

InstallerStatus DeleteFile::CalculateDiskSpaceAndInstallDuration() {
  DurationWeight = 1024.0f;
  DiskBytes = 0;
  return InstallerStatus();
}

InstallerStatus DeleteFile::FullPath(const char* caller, Quorvane::STL::String& fullPath) const {
  const InstallerState& state = GetInstallerState();
  // The result may be used only when the returned status is no error.
  return JoinScriptPath(useSourcePath_ ? state.CurrentSourcePath : state.CurrentTargetPath, path_, caller, fullPath);
}

InstallerStatus DeleteFile::DeleteFolder(int32_t pass, const char* path, InstallerStatus& result) const {
  ConflictManager& manager = GetConflictManager();
  // An optional deletion that finds no folder counts as success, and the reset also discards the
  // configured warning. The result is both updated in place and returned.
  if (optional_ && manager.GetObjectTypeAfterPass(pass, path) != ConflictManager::kTypeFolder) {
    result.Assign(InstallerStatus());
    return result;
  }
  TakeIfWorse(result, manager.DeleteFolder(pass, path));
  return result;
}

InstallerStatus DeleteFile::ConflictCheck() {
  InstallerState& state = GetInstallerState();
  ConflictManager& manager = GetConflictManager();
  const int32_t pass = state.CurrentPassIndex;
  InstallerStatus result = warning_;
  Quorvane::STL::String fullPath;
  InstallerStatus placed = FullPath("DeleteFile::ConflictCheck", fullPath);
  // A path that cannot be joined is an error even for an optional deletion.
  if (placed.IsError()) return placed;
  const char* path = fullPath.c_str();

  if (type_ == kFile) {
    if (optional_ && manager.GetObjectTypeAfterPass(pass, path) != ConflictManager::kTypeFile) {
      result.Assign(InstallerStatus());
      return result;
    }
    TakeIfWorse(result, manager.DeleteFile(pass, path));
    return result;
  }
  if (type_ == kFolder) {
    bool isEmpty = false;
    TakeIfWorse(result, manager.IsFolderEmptyAfterPass(pass, path, isEmpty));
    // Only a folder reported as empty, with nothing worse than a warning so far, is deleted.
    // Otherwise an optional deletion ends as plain success, and a required one fails: a folder
    // with contents gets the error below, while a failed query keeps the status it returned.
    if (result.level <= InstallerStatus::kWarning && isEmpty) return DeleteFolder(pass, path, result);
    if (optional_) {
      result.Assign(InstallerStatus());
    } else if (!isEmpty) {
      TakeIfWorse(result, InstallerStatus(InstallerStatus::kError,
                                          FormatLocalizedText("{ErrorDeletingFolder%s} {ContactTechSupport} "
                                                              "(DeleteFile::ConflictCheck/not empty)",
                                                              ToForwardSlashes(fullPath).c_str()),
                                          Action(Action::kFolderNotDeleted, "")));
    }
    return result;
  }
  // A recursive deletion comes straight here, without the test for emptiness.
  return DeleteFolder(pass, path, result);
}

// The conflict manager deletes at commit, after this pass; a nonfatal block in force here is passed
// on to that deletion.
InstallerStatus DeleteFile::Execute() {
  const InstallerState& state = GetInstallerState();
  Quorvane::STL::String fullPath;
  // A failed join is passed over in silence, because ConflictCheck returns the error of the same
  // join. The last argument is true for both folder types.
  if (state.InNonfatal() && !FullPath("DeleteFile::Execute", fullPath).IsError()) {
    GetConflictManager().MarkRemovalNonfatal(state.CurrentPassIndex, fullPath.c_str(), type_ != kFile);
  }
  return InstallerStatus();
}
