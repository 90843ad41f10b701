/*
 * Generates a streaming manifest and writes it as a single file below the current target path.
 * ConflictCheck registers the file, and Execute asks the conflict manager for the working path of
 * that same target and pass, so both must build the target string alike. Statuses are merged by
 * severity, and Execute moves on to its next step only while the result is no worse than a
 * warning.
 */
#include "Operations/CreateStreamingManifest.h"

#include "ConflictManager/ConflictManager.h"
#include "Operations/StreamingManifestText.h"
#include "ScriptModel/AttributeValues.h"
#include "ScriptModel/InstallerJobController.h"
#include "ScriptModel/InstallerProductData.h"
#include "ScriptModel/LocalizedText.h"
#include "ScriptModel/SymbolTables.h"
#include "ScriptModel/TextUtilities.h"

InstallerStatus CreateStreamingManifest::Create(CreateStreamingManifest** out, AttributeList attributes) {
  static const AttributeParser<CreateStreamingManifest> table{
      {"path", &CreateStreamingManifest::SetPath},
      {"optional", &CreateStreamingManifest::SetOptional},
      {"conflict", &CreateStreamingManifest::SetConflict},
  };
  CreateStreamingManifest* operation = new CreateStreamingManifest();
  *out = operation;
  return table.Parse(*operation, attributes);
}

InstallerStatus CreateStreamingManifest::SetPath(const char* value) {
  path_ = AttributeText(value);
  return InstallerStatus();
}

InstallerStatus CreateStreamingManifest::SetOptional(const char* value) {
  optional_ = AttributeFlag(value);
  return InstallerStatus();
}

InstallerStatus CreateStreamingManifest::SetConflict(const char* value) {
  return conflict_.Parse(AttributeText(value).c_str());
}

InstallerStatus CreateStreamingManifest::Validate() {
  if (path_.empty()) {
    return InstallerStatus::Error(FormatLocalizedText(
        "Streaming manifest path for \"%s\" not specified. {ContactTechSupport} (CreateStreamingManifest::Validate)",
        ToForwardSlashes(path_).c_str()));
  }
  // Without this product symbol the operation is refused, even when it is marked optional:
  // optional_ softens only the result of the conflict check.
  if (!GetInstallerProductData().IsDefined("LDAP")) {
    return InstallerStatus(InstallerStatus::kError, kStreamingUnavailableText, Action());
  }
  return uninstall_.ValidateForFile();
}

InstallerStatus CreateStreamingManifest::CalculateDiskSpaceAndInstallDuration() {
  DurationWeight = 32768.0f;
  DiskBytes = 2048;
  return InstallerStatus();
}

InstallerStatus CreateStreamingManifest::ConflictCheck() {
  InstallerState& state = GetInstallerState();
  const Quorvane::STL::String target = state.CurrentTargetPath + path_;
  InstallerStatus result;
  result.MergeWorse(GetConflictManager().AddFileOrWarn(state.CurrentPassIndex, target.c_str(), uninstall_, conflict_,
                                                   optional_));
  // For an optional manifest, anything worse than a message is turned into success and its action
  // is dropped. A plain message still reaches the caller.
  if (optional_ && result.level > InstallerStatus::kMessage) {
    result.level = InstallerStatus::kOk;
    result.action = Action();
  }
  return result;
}

InstallerStatus CreateStreamingManifest::Execute() {
  InstallerState& state = GetInstallerState();
  const Quorvane::STL::String target = state.CurrentTargetPath + path_;
  const Quorvane::STL::String working = GetConflictManager().GetWorkingPath(state.CurrentPassIndex, target.c_str());
  InstallerStatus result;
  Quorvane::STL::String text;
  result.MergeWorse(GetStreamingManifestText(text));
  // If the text could not be produced, no file is written; a mere warning does not prevent the
  // write.
  if (result.level <= InstallerStatus::kWarning) result.MergeWorse(WriteBufferToFile(working.c_str(), text, false));
  if (result.level <= InstallerStatus::kWarning) {
    // Space is counted in whole blocks of 4096 bytes, rounded up: 1 byte counts as 4096, 4097
    // bytes as 8192, and an empty text as 0. A failed write adds nothing.
    state.ConsumedDiskSpace += (static_cast<uint64_t>(text.size()) + 4095) / 4096 * 4096;
  }
  return result;
}
