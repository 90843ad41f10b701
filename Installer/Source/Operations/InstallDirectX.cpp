/*
 * Does its work in the validating pass: it requires a minimum version, looks for the runtime's
 * files and then either runs the platform's installer call or asks the user whether to go on
 * without it. The setters only store attribute texts, so they must all have run before Validate. A
 * user who goes on leaves a message in storedStatus_, while Validate itself still reports success.
 */
#include "Operations/InstallDirectX.h"

#include <cstdio>

#include "Operations/MediaVolumes.h"
#include "Operations/OperationCreate.h"
#include "ProgramsListCalls.h"
#include "Quorvane/Sys/File.h"
#include "ScriptModel/AttributeValues.h"
#include "ScriptModel/Conditions.h"
#include "ScriptModel/InstallerServices.h"
#include "ScriptModel/InstallerUI.h"
#include "ScriptModel/LocalizedText.h"
#include "ScriptModel/SymbolTables.h"
#include "ScriptModel/TextUtilities.h"

namespace STL = Quorvane::STL;

InstallerStatus InstallDirectX::Create(InstallDirectX** out, AttributeList attributes) {
  static const AttributeParser<InstallDirectX> table{
      {"minimum_version", &InstallDirectX::SetMinimumVersion},
      {"version_string", &InstallDirectX::SetVersionText},
      {"using_cd_title", &InstallDirectX::SetMediumTitle},
      {"cd_file", &InstallDirectX::SetMediumFile},
      {"cd_name", &InstallDirectX::SetMediumName},
  };
  return CreateWithAttributes(out, attributes, table);
}

// Two hexadecimal numbers separated by a comma; a number that cannot be read stays 0.
InstallerStatus InstallDirectX::SetMinimumVersion(const char* value) {
  const STL::String text = AttributeText(value);
  // Preset because sscanf leaves a number it cannot read untouched: "9,1c" gives 9 and 28, "9"
  // alone gives 9 and 0.
  unsigned major = 0, minor = 0;
  (void)sscanf(text.c_str(), "%x,%x", &major, &minor);
  minimumMajor_ = major;
  minimumMinor_ = minor;
  return InstallerStatus();
}

InstallerStatus InstallDirectX::SetVersionText(const char* value) {
  versionText_ = AttributeText(value);
  return InstallerStatus();
}

InstallerStatus InstallDirectX::SetMediumTitle(const char* value) {
  mediumTitle_ = AttributeText(value);
  return InstallerStatus();
}

InstallerStatus InstallDirectX::SetMediumFile(const char* value) {
  mediumFile_ = AttributeText(value);
  return InstallerStatus();
}

InstallerStatus InstallDirectX::SetMediumName(const char* value) {
  mediumName_ = AttributeText(value);
  return InstallerStatus();
}

InstallerStatus InstallDirectX::Validate() {
  // Drops the message an earlier validation may have stored.
  storedStatus_ = InstallerStatus();
  // Zero stands for a missing or unreadable major number, so "0,9" is refused as well. This comes
  // before the streaming check and so applies to streamed installations too.
  if (minimumMajor_ == 0) {
    return InstallerStatus::Error(
        FormatLocalizedText("No minimum version specified. {ContactTechSupport} (InstallDirectX::Validate)"));
  }
  // A streamed installation fetches what it needs later.
  if (IsStreamingInitialized()) return InstallerStatus();
  return FindInstallationFiles() ? RunInstaller() : AskToGoOnWithout();
}

// Tries the base path first and the medium second, so the user is not asked for a disc when the
// folder is already there.
bool InstallDirectX::FindInstallationFiles() const {
  const STL::String base = GetBasePath();
  // An empty base would turn this into a test of a relative "DirectX/" folder. The name is
  // appended without a separator, so the base must end in one.
  if (!base.empty() && Quorvane::File::IsDirectory(ToForwardSlashes(base + "DirectX\\").c_str())) return true;
  // The title may be empty, since FindMediaVolume then accepts any volume name.
  if (mediumFile_.empty() || mediumName_.empty()) return false;
  // The medium only decides whether the user is asked; the runtime call does not take its folder.
  STL::String volume = FindMediaVolume(mediumTitle_.c_str(), mediumFile_.c_str());
  if (volume.empty()) volume = RequestMediaFromUser(mediumTitle_.c_str(), mediumFile_.c_str(), mediumName_.c_str());
  return !volume.empty();
}

InstallerStatus InstallDirectX::AskToGoOnWithout() {
  const InstallerStatusList question{
      InstallerStatus(InstallerStatus::kWarning, FormatLocalizedText("{Folder%sNotFound}", "DirectX"))};
  InstallerLocalization& localization = GetInstallerLocalization();
  const int32_t answer = ShowStatusSheet(question, localization.ExpandSymbols("{ConflictWarning}").c_str(),
                                         localization.ExpandSymbols("{Install}").c_str(),
                                         localization.ExpandSymbols("{Cancel}").c_str(), 1);
  // Any answer but 1 cancels the installation.
  if (answer != 1) return InstallerStatus(InstallerStatus::kCancel, "");
  storedStatus_.Assign(InstallerStatus(InstallerStatus::kMessage,
                                       FormatLocalizedText("{ErrorInstallingDirectX} {Folder%sNotFound}", "DirectX")));
  return InstallerStatus();
}

InstallerStatus InstallDirectX::RunInstaller() {
  bool restart = false;
  InstallerStatus status = InstallerInstallDirectX(minimumMajor_, minimumMinor_, versionText_.c_str(), restart);
  // Checked before the status is returned, so a restart request counts even when the call reports
  // an error.
  if (restart) {
    GetConditions().SetCondition("PromptForRestart", true);
    GetConditions().SetCondition("RestartRequired", true);
  }
  return status;
}
