/*
 * Rewrites an existing uninstall document to match what the install has added and removed.
 * ConflictCheck plans the replacement file and must run before Execute, since it decides
 * nothingToUpdate_. Execute gives the conflict manager's object maps to an UninstallXMLUpdater,
 * which copies the old document, drops deleted entries and adds the new ones. When that fails, the
 * old bytes go into the planned file and the failure is reported as a warning.
 */
#include "Operations/UpdateUninstallData.h"

#include "ConflictManager/ConflictManager.h"
#include "Operations/UninstallXMLUpdater.h"
#include "ScriptModel/AttributeValues.h"
#include "ScriptModel/InstallerFile.h"
#include "ScriptModel/InstallerJobController.h"
#include "ScriptModel/LocalizedText.h"
#include "ScriptModel/TextUtilities.h"
#include "UninstallItems.h"

namespace {

// The old file's bytes written into the planned replacement, so that the commit puts the old
// document back in place instead of a partial or empty one.
InstallerStatus KeepOldFile(const Quorvane::STL::String& source, const Quorvane::STL::String& target) {
  Quorvane::Util::Buffer<0, unsigned char> old;
  // Read completely before the target is created, so a failed read returns without touching the
  // target.
  InstallerStatus status = InstallerFile::ReadAll(source.c_str(), old);
  if (status.IsError()) return status;
  InstallerFile file;
  status = file.Create(target.c_str());
  if (status.IsError()) return status;
  // An empty old file skips the write but still leaves an empty target behind.
  if (old.Size() != 0) status.MergeWorse(file.Overwrite(static_cast<int>(old.Size()), old.Data()));
  status.MergeWorse(file.Close());
  return status;
}

}  // namespace

InstallerStatus UpdateUninstallData::Create(UpdateUninstallData** out, AttributeList attributes) {
  static const AttributeParser<UpdateUninstallData> table{
      {"path", &UpdateUninstallData::SetPath},
  };
  UpdateUninstallData* operation = new UpdateUninstallData();
  *out = operation;
  return table.Parse(*operation, attributes);
}

InstallerStatus UpdateUninstallData::SetPath(const char* value) {
  path_ = AttributeText(value);
  return InstallerStatus();
}

InstallerStatus UpdateUninstallData::Validate() {
  if (path_.empty()) {
    return InstallerStatus::Error(
        FormatLocalizedText("Path not specified. {ContactTechSupport} (UpdateUninstallData::Validate)"));
  }
  return InstallerStatus();
}

InstallerStatus UpdateUninstallData::CalculateDiskSpaceAndInstallDuration() {
  // Fixed estimates; the old document is not measured.
  DurationWeight = 262144.0f;
  DiskBytes = 65536;
  return InstallerStatus();
}

InstallerStatus UpdateUninstallData::ConflictCheck() {
  InstallerState& state = GetInstallerState();
  const Quorvane::STL::String full = state.CurrentTargetPath + path_;
  ConflictManager& manager = GetConflictManager();
  // With no target folder, or no file at the path in this pass, there is no document to rewrite,
  // and Execute then succeeds without doing anything.
  if (state.CurrentTargetPath.empty() ||
      manager.GetObjectTypeAtPass(state.CurrentPassIndex, full.c_str()) != ConflictManager::kTypeFile) {
    nothingToUpdate_ = true;
    return InstallerStatus();
  }
  return manager.AddFileOrWarn(state.CurrentPassIndex, full.c_str(), DeferredUninstallInfo, ReplaceConflictResolution,
                               false);
}

InstallerStatus UpdateUninstallData::Execute() {
  if (nothingToUpdate_) return InstallerStatus();
  InstallerState& state = GetInstallerState();
  ConflictManager& manager = GetConflictManager();
  const Quorvane::STL::String full = state.CurrentTargetPath + path_;
  // The document is read from where the previous pass left it and written to this pass's own
  // place, so the source stays intact for KeepOldFile.
  const Quorvane::STL::String source = manager.GetPreviousWorkingPath(state.CurrentPassIndex, full.c_str());
  const Quorvane::STL::String target = manager.GetWorkingPath(state.CurrentPassIndex, full.c_str());

  UninstallXMLUpdater updater;
  // The maps must be filled before the parse, because the element callbacks consult them. With A
  // and B installed and only A in the old document, the parse erases A and just B is added before
  // the closing tag.
  manager.CollectInstalledObjects(updater.installedFiles, updater.replacedFiles, updater.deletedFiles,
                                  updater.installedFolders, updater.replacedFolders, updater.deletedFolders);
  InstallerStatus result;
  // Checked while the maps still hold all installed entries; the parse removes those the document
  // already lists.
  const Quorvane::STL::String unwritable = FindUnwritableUninstallText(updater.installedFiles, updater.installedFolders);
  if (!unwritable.empty()) {
    result = InstallerStatus(InstallerStatus::kError,
                             FormatLocalizedText("Uninstall data cannot hold the control characters of \"%s\". "
                                                 "{ContactTechSupport} (UpdateUninstallData::Execute)",
                                                 ToForwardSlashes(unwritable).c_str()));
  } else {
    result = updater.LoadXMLFromFile(source.c_str());
  }
  if (result.level < InstallerStatus::kError) {
    result.MergeWorse(updater.InstallerFile::Create(target.c_str()));
    if (result.level <= InstallerStatus::kWarning) result.MergeWorse(updater.LineWriter::Close());
  }
  // The planned file must still get content, so the half-made output is discarded before the old
  // bytes are written to the same target.
  if (result.level > InstallerStatus::kWarning) {
    updater.InstallerFile::Discard();
    const InstallerStatus kept = KeepOldFile(source, target);
    if (kept.IsError()) result.text += Quorvane::STL::String(" ") + kept.text;
    // Lowered to a warning with an empty action, while the text still tells what failed.
    result.level = InstallerStatus::kWarning;
    result.action = Action();
  }
  return result;
}
