/*
 * Reports a required file or folder that is missing, with a warning or error the script can
 * choose. Validate makes sure path and type are set and supplies a default error. ConflictCheck
 * then looks in the search archives if there are any, and otherwise on disk below the target
 * folder. Execute has no work left.
 */
#include "Operations/MustExist.h"

#include "Operations/OperationCreate.h"
#include "Operations/ScriptPath.h"
#include "Quorvane/Sys/File.h"
#include "ScriptModel/ArchiveEntryFile.h"
#include "ScriptModel/AttributeValues.h"
#include "ScriptModel/InstallerJobController.h"
#include "ScriptModel/LocalizedText.h"
#include "ScriptModel/TextUtilities.h"

InstallerStatus MustExist::Create(MustExist** out, AttributeList attributes) {
  static const AttributeParser<MustExist> table{
      {"path", &MustExist::SetPath},
      {"type", &MustExist::SetItemType},
      {"warning", &MustExist::SetWarning},
      {"error", &MustExist::SetError},
  };
  return CreateWithAttributes(out, attributes, table);
}

InstallerStatus MustExist::SetPath(const char* value) {
  path_ = AttributeText(value);
  return InstallerStatus();
}

InstallerStatus MustExist::SetItemType(const char* value) {
  static const AttributeNameTable types = AttributeNameTable::InitKeywords({{"file", kTypeFile}, {"folder", kTypeFolder}});
  int found = 0;
  // A null or unknown keyword leaves type_ alone and becomes an error.
  if (value != nullptr && types.Find(value, found)) {
    type_ = found;
    return InstallerStatus();
  }
  return InstallerStatus::Error(FormatLocalizedText(
      "Unrecognized item type \"%s\". {ContactTechSupport} (MustExist::SetItemType)", value ? value : ""));
}

InstallerStatus MustExist::SetWarning(const char* value) {
  // Shares missingStatus_ with SetError, so if both attributes are given, the one handled last
  // decides level and text.
  missingStatus_.Assign(InstallerStatus(InstallerStatus::kWarning, AttributeText(value)));
  return InstallerStatus();
}

InstallerStatus MustExist::SetError(const char* value) {
  missingStatus_.Assign(InstallerStatus::Error(AttributeText(value)));
  return InstallerStatus();
}

InstallerStatus MustExist::Validate() {
  if (path_.empty()) {
    return InstallerStatus::Error(FormatLocalizedText("Path not specified. {ContactTechSupport} (MustExist::Validate)"));
  }
  if (type_ == kTypeNone) {
    return InstallerStatus::Error(FormatLocalizedText("Type not specified. {ContactTechSupport} (MustExist::Validate)"));
  }
  // True only when neither attribute supplied a status of warning level or above. It follows the
  // type check because the default text differs between file and folder.
  if (missingStatus_.level < InstallerStatus::kWarning) {
    const Quorvane::STL::String shown = ToForwardSlashes(path_);
    const Quorvane::STL::String text = type_ == kTypeFile
                                           ? FormatLocalizedText("{RequiredFile%sMissing}", shown.c_str())
                                           : FormatLocalizedText("{RequiredFolder%sMissing}", shown.c_str());
    missingStatus_.Assign(InstallerStatus(InstallerStatus::kError, text, Action(Action::kFileError, "")));
  }
  return InstallerStatus();
}

InstallerStatus MustExist::ConflictCheck() {
  InstallerState& state = GetInstallerState();
  const InstallerState::ArchiveList archives = state.GetSearchArchives(0);
  // The disk is consulted only when the archive list is empty. A list holding nothing but null
  // entries still counts as archives, and ends in missingStatus_.
  if (archives.empty()) {
    Quorvane::STL::String name;
    InstallerStatus status = JoinScriptPath(state.CurrentTargetPath, path_, "MustExist::ConflictCheck", name);
    if (status.IsError()) return status;
    const Quorvane::STL::String onDisk = ToForwardSlashes(name);
    // The kind has to match too: a folder bearing the wanted file's name does not satisfy type
    // "file".
    const bool present = type_ == kTypeFile ? Quorvane::File::IsPlainFile(onDisk.c_str())
                                            : Quorvane::File::IsDirectory(onDisk.c_str());
    return present ? InstallerStatus() : missingStatus_;
  }
  // The archive search below works by opening an entry as a file, so a folder cannot be looked up
  // that way.
  if (type_ == kTypeFolder) {
    return InstallerStatus::Error(FormatLocalizedText(
        "Only 'file' type is supported with an archive. {ContactTechSupport} (MustExist::ConflictCheck)"));
  }
  for (const ArchiveEntry& entry : archives) {
    // OpenArchive pushes a null archive for an optional one it could not open.
    if (entry.archive == nullptr) continue;
    ArchiveEntryFile file;
    // One archive that yields the file is enough. A warning or worse from Open means not found
    // here, and the search moves on.
    if (file.Open(path_.c_str(), entry.archive).level <= InstallerStatus::kMessage) return InstallerStatus();
  }
  return missingStatus_;
}

InstallerStatus MustExist::Execute() { return InstallerStatus(); }
