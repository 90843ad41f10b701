/*
 * Finds the disc a script asks for and makes its folder the current source path. Execute tries
 * mounted volumes first, then a copy beside the installer, and asks the user last; if that brings
 * no folder, it cancels the run. A disc is recognised by a volume title, a check file or both, and
 * its name serves for the messages and the disc record.
 */
#include "Operations/RequestCD.h"

#include "Operations/MediaVolumes.h"
#include "Operations/OperationCreate.h"
#include "Operations/ScriptPath.h"
#include "Quorvane/Sys/File.h"
#include "ScriptModel/AttributeValues.h"
#include "ScriptModel/InstallerJobController.h"
#include "ScriptModel/InstallerServices.h"
#include "ScriptModel/InstallerUI.h"
#include "ScriptModel/LocalizedText.h"
#include "ScriptModel/TextUtilities.h"

namespace STL = Quorvane::STL;

InstallerStatus RequestCD::Create(RequestCD** out, AttributeList attributes) {
  static const AttributeParser<RequestCD> table{
      {"with_file", &RequestCD::SetCheckFile},
      {"with_title", &RequestCD::SetVolumeTitle},
      {"name", &RequestCD::SetMediumName},
  };
  return CreateWithAttributes(out, attributes, table);
}

InstallerStatus RequestCD::SetCheckFile(const char* value) {
  checkFile_ = AttributeText(value);
  return InstallerStatus();
}

InstallerStatus RequestCD::SetVolumeTitle(const char* value) {
  volumeTitle_ = AttributeText(value);
  return InstallerStatus();
}

InstallerStatus RequestCD::SetMediumName(const char* value) {
  mediumName_ = AttributeText(value);
  return InstallerStatus();
}

InstallerStatus RequestCD::Validate() {
  if (mediumName_.empty()) {
    return InstallerStatus::Error(FormatLocalizedText("CD name left unspecified. {ContactTechSupport} (RequestCD::Validate)"));
  }
  if (checkFile_.empty() && volumeTitle_.empty()) {
    return InstallerStatus::Error(
        FormatLocalizedText("CD title and check file left unspecified. {ContactTechSupport} (RequestCD::Validate)"));
  }
  // Only the status of the join is wanted. The lone backslash stands for the root of the medium,
  // so a check file such as "..\x" is refused; a disc known by its title alone skips this test.
  STL::String ignored;
  // The check file lies on the medium: it names a place inside it.
  return checkFile_.empty() ? InstallerStatus() : JoinScriptPath("\\", checkFile_, "RequestCD::Validate", ignored);
}

// No disc is searched for in this pass; the base path stands in as source, so a preload does not
// prompt the user.
InstallerStatus RequestCD::Preload() {
  GetInstallerState().CurrentSourcePath = GetBasePath();
  return InstallerStatus();
}

// Source path and disc record are changed together, so that the record describes the medium the
// path points to.
void RequestCD::UseMedium(const STL::String& folder) const {
  InstallerState& state = GetInstallerState();
  state.CurrentSourcePath = folder;
  state.SetCurrentDisc(mediumName_.c_str(), checkFile_.c_str(), volumeTitle_.c_str());
}

InstallerStatus RequestCD::Execute() {
  InstallerState& state = GetInstallerState();
  const STL::String found = FindMediaVolume(volumeTitle_.c_str(), checkFile_.c_str());
  if (!found.empty()) {
    UseMedium(found);
    return InstallerStatus();
  }
  // A copy of the medium next to the installer serves as well.
  const STL::String base = GetBasePath();
  STL::String local;
  // The base has to be non-empty, because JoinScriptPath lets rooted paths through when it is
  // given no folder. The separators are turned before the file test, since joining yields
  // backslashes.
  if (!base.empty() && !JoinScriptPath(base, checkFile_, "RequestCD::Execute", local).IsError() &&
      Quorvane::File::IsPlainFile(ToForwardSlashes(local).c_str())) {
    // Only the source path changes here: the files come from a local folder, so the disc record is
    // left as it was.
    state.CurrentSourcePath = base;
    return InstallerStatus();
  }
  // The user is asked only after both silent searches have failed.
  const STL::String answer = RequestMediaFromUser(volumeTitle_.c_str(), checkFile_.c_str(), mediumName_.c_str());
  if (!answer.empty()) {
    UseMedium(answer);
    return InstallerStatus();
  }
  GetInstallerServices().RequestCancel();
  // Unanswered (as in a run without windows) or declined: either way the run says which disc.
  const STL::String missing = checkFile_.empty()
                                  ? FormatLocalizedText("{Disc%sNotFound}", mediumName_.c_str())
                                  : FormatLocalizedText("{Disc%sWith%sNotFound}", mediumName_.c_str(), checkFile_.c_str());
  // The reason is kept in the shared state as well as in the returned status, where the cancel
  // text is added to it.
  state.StopReason = missing;
  return InstallerStatus(InstallerStatus::kCancel, missing + " " + FormatLocalizedText("{InstallCanceled}"));
}
