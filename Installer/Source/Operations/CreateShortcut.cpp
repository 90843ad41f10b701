/*
 * Registers a shortcut with the conflict manager and creates it later, in the postflight step.
 * ConflictCheck makes sure that the source will exist after the current pass and then registers
 * the shortcut file. Postflight rebuilds the same two paths, asks the manager whether the shortcut
 * is still wanted, and creates it. Both read the pass index and the base paths from the shared
 * installer state, which must be the same for both calls or the look-ups miss the registered file.
 */
#include "Operations/CreateShortcut.h"

#include <cstring>

#include "ConflictManager/ConflictManager.h"
#include "Quorvane/Sys/File.h"
#include "ScriptModel/AttributeValues.h"
#include "ScriptModel/Conditions.h"
#include "ScriptModel/InstallerJobController.h"
#include "ScriptModel/LocalizedText.h"
#include "ScriptModel/TextUtilities.h"
#include "ShortcutFile.h"

namespace {

// ConflictCheck and Postflight both test this condition. The tests must stay alike, or a shortcut
// could be created without having been registered.
constexpr const char* kCondition = "CreateDesktopShortcut";

// Nothing the postflight pass does stops the installation.
InstallerStatus AtMostWarning(InstallerStatus status) {
  // Anything worse than a warning is lowered to one and loses its action, but keeps its message.
  // Milder levels pass through untouched.
  if (status.level > InstallerStatus::kWarning) {
    status.level = InstallerStatus::kWarning;
    status.action = Action();
  }
  return status;
}

}  // namespace

InstallerStatus CreateShortcut::Create(CreateShortcut** out, AttributeList attributes) {
  static const AttributeParser<CreateShortcut> table{
      {"origin", &CreateShortcut::SetOrigin},
      {"path", &CreateShortcut::SetPath},
      {"shortcut_name", &CreateShortcut::SetShortcutName},
      {"tooltip", &CreateShortcut::SetTooltip},
      {"is_desktop_shortcut", &CreateShortcut::SetIsDesktopShortcut},
      {"conflict", &CreateShortcut::SetConflict},
      {"uninstall", &CreateShortcut::SetUninstall},
      {"optional", &CreateShortcut::SetOptional},
  };
  CreateShortcut* operation = new CreateShortcut();
  *out = operation;
  return table.Parse(*operation, attributes);
}

InstallerStatus CreateShortcut::SetOrigin(const char* value) {
  // The raw word is compared here, without passing through AttributeText as the other text
  // attributes do.
  if (std::strcmp(value, "source") == 0) {
    origin_ = kOriginSource;
  } else if (std::strcmp(value, "user") == 0) {
    origin_ = kOriginUser;
  } else if (std::strcmp(value, "uninstall") == 0) {
    origin_ = kOriginUninstall;
  } else {
    return InstallerStatus::Error(FormatLocalizedText(
        "Unrecognized shortcut origin \"%s\". {ContactTechSupport} (CreateShortcut::SetOrigin)", value));
  }
  return InstallerStatus();
}

InstallerStatus CreateShortcut::SetPath(const char* value) {
  path_ = AttributeText(value);
  return InstallerStatus();
}

InstallerStatus CreateShortcut::SetShortcutName(const char* value) {
  shortcutName_ = AttributeText(value);
  return InstallerStatus();
}

InstallerStatus CreateShortcut::SetTooltip(const char* value) {
  tooltip_ = AttributeText(value);
  return InstallerStatus();
}

InstallerStatus CreateShortcut::SetIsDesktopShortcut(const char* value) {
  isDesktopShortcut_ = AttributeFlag(value);
  return InstallerStatus();
}

InstallerStatus CreateShortcut::SetConflict(const char* value) { return conflict_.Parse(AttributeText(value).c_str()); }

InstallerStatus CreateShortcut::SetUninstall(const char* value) {
  return uninstall_.SetUninstallType(AttributeText(value).c_str());
}

InstallerStatus CreateShortcut::SetOptional(const char* value) {
  optional_ = AttributeFlag(value);
  return InstallerStatus();
}

Quorvane::STL::String CreateShortcut::SourcePath() const {
  const InstallerState& state = GetInstallerState();
  // The origin selects the base path. The default branch serves kOriginSource and also any value
  // without a case of its own, so the current source path is the fallback.
  switch (origin_) {
    case kOriginUser:
      return state.InstallPath + path_;
    case kOriginUninstall:
      return state.BaseUninstallPath + path_;
    default:
      return state.CurrentSourcePath + path_;
  }
}

Quorvane::STL::String CreateShortcut::ShortcutPath() const {
  // ConflictCheck and Postflight must look up the same file, so both take the name from here and
  // not from shortcutName_ directly.
  return GetInstallerState().CurrentTargetPath + InstallerGetShortcutFileName(shortcutName_);
}

InstallerStatus CreateShortcut::Validate() {
  // Each message names the shortcut by the other field, the one more likely to be filled in. If
  // both are empty, the path is reported first, with an empty name.
  if (path_.empty()) {
    return InstallerStatus::Error(
        FormatLocalizedText("Shortcut source path for \"%s\" not specified. {ContactTechSupport} (CreateShortcut::Validate)",
                            ToForwardSlashes(shortcutName_).c_str()));
  }
  if (shortcutName_.empty()) {
    return InstallerStatus::Error(
        FormatLocalizedText("Shortcut path for \"%s\" not specified. {ContactTechSupport} (CreateShortcut::Validate)",
                            ToForwardSlashes(path_).c_str()));
  }
  return uninstall_.ValidateForFile();
}

InstallerStatus CreateShortcut::CalculateDiskSpaceAndInstallDuration() {
  DurationWeight = 32768.0f;
  DiskBytes = 2048;
  return InstallerStatus();
}

InstallerStatus CreateShortcut::ConflictCheck() {
  if (!GetConditions().IsSet(kCondition)) return InstallerStatus();
  const int32_t pass = GetInstallerState().CurrentPassIndex;
  ConflictManager& manager = GetConflictManager();
  const Quorvane::STL::String source = SourcePath();
  const Quorvane::STL::String shortcut = ShortcutPath();
  InstallerStatus result;
  // The question is what the source will be after this pass, not what is on disk now. Any type
  // except nothing is accepted, so a shortcut may also point at a folder.
  if (manager.GetObjectTypeAfterPass(pass, source.c_str()) != ConflictManager::kTypeNothing) {
    result = manager.AddFileOrWarn(pass, shortcut.c_str(), uninstall_, conflict_, optional_);
  } else {
    Quorvane::STL::String text = FormatLocalizedText("{CouldntCreateShortcut%s}", ToForwardSlashes(shortcut).c_str());
    text += FormatLocalizedText(" {File%sNotFound}", LastPathComponent(source).c_str());
    result = InstallerStatus::Error(text);
  }
  // An optional shortcut cannot hold up the installation: a warning or an error, including the
  // missing source above, becomes success without an action. Postflight has to find out for itself
  // whether the file was registered.
  if (optional_ && result.level >= InstallerStatus::kWarning) {
    result.level = InstallerStatus::kOk;
    result.action = Action();
  }
  return result;
}

InstallerStatus CreateShortcut::Execute() { return InstallerStatus(); }

InstallerStatus CreateShortcut::Postflight() {
  if (!GetConditions().IsSet(kCondition)) return InstallerStatus();
  const int32_t pass = GetInstallerState().CurrentPassIndex;
  ConflictManager& manager = GetConflictManager();
  const Quorvane::STL::String source = SourcePath();
  const Quorvane::STL::String shortcut = ShortcutPath();
  // ConflictCheck hides the failures of an optional shortcut, so the manager is asked whether the
  // file is really new in this pass. If it is not, the shortcut is skipped without a message.
  if (optional_ && !manager.IsNewFileAtPass(pass, shortcut.c_str())) return InstallerStatus();
  // When something after this pass changes the same file, this operation leaves the shortcut to
  // that later change.
  if (manager.IsChangedAfterPass(pass, shortcut.c_str())) return InstallerStatus();
  // ConflictCheck had only the manager's forecast; here the source has to be on disk. A missing
  // one gives a warning and no shortcut.
  if (Quorvane::File::Exists(ToForwardSlashes(source).c_str()) == 0) {
    Quorvane::STL::String text = FormatLocalizedText("{CouldntCreateShortcut%s} ", shortcutName_.c_str());
    text += FormatLocalizedText("{File%sNotFound} {ContactTechSupport} (CreateShortcut::Postflight)",
                                ToForwardSlashes(source).c_str());
    return InstallerStatus(InstallerStatus::kWarning, text);
  }
  return AtMostWarning(InstallerCreateShortcut(source.c_str(), shortcut.c_str()));
}
