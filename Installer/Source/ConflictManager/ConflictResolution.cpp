/*
 * Splits a "strategy/text" setting into a strategy and an optional message, then decides whether a
 * file already on disk may be replaced. Parse fills both fields and ReplaceFile reads them, so the
 * setting has to be parsed first unless the object was constructed with a strategy. The decision
 * comes back as a status: plain success, a warning, or an error.
 */
#include "ConflictManager/ConflictResolution.h"

#include <cstring>

#include "ScriptModel/LocalizedText.h"
#include "ScriptModel/SymbolTables.h"
#include "ScriptModel/TextUtilities.h"

namespace STL = Quorvane::STL;

const ConflictResolution ReplaceConflictResolution(ConflictResolution::kReplace);

namespace {

struct Keyword {
  const char* name;
  int32_t value;
};

constexpr Keyword kStrategies[] = {
    {"warn", ConflictResolution::kWarn},
    {"already_installed", ConflictResolution::kAlreadyInstalled},
    {"replace", ConflictResolution::kReplace},
    {"overlay_folders", ConflictResolution::kOverlayFolders},
};

}  // namespace

// "replace/Keep a copy" gives kReplace with the text "Keep a copy". The keyword must match
// exactly, letter case included. An unknown or null value returns an error but leaves kWarn
// behind.
InstallerStatus ConflictResolution::Parse(const char* value) {
  const char* whole = value != nullptr ? value : "";
  const STL::String keyword = GetDelimitedField(whole, '/', 0);
  text = GetDelimitedField(whole, '/', 1);
  strategy = kWarn;
  for (const Keyword& entry : kStrategies) {
    if (keyword == entry.name) {
      strategy = entry.value;
      return InstallerStatus();
    }
  }
  return InstallerStatus::Error(FormatLocalizedText(
      "Unrecognized conflict resolution \"%s\". {ContactTechSupport} (ConflictResolution::Parse)", whole));
}

InstallerStatus ConflictResolution::ReplaceFile(const char* path, bool readOnly) const {
  const STL::String shown = ToForwardSlashes(STL::String(path != nullptr ? path : ""));
  if (strategy == kAlreadyInstalled) {
    const STL::String message =
        !text.empty() ? text
                      : FormatLocalizedText("{%sAlreadyInstalled}",
                                            GetInstallerProductData().ExpandSymbols("{DisplayProductName}").c_str());
    return InstallerStatus(InstallerStatus::kError, message, Action(Action::kFileError, ""));
  }
  if (strategy == kOverlayFolders) {
    return InstallerStatus::Error(FormatLocalizedText(
        "Folder-overlay isn't a valid file conflict resolution strategy. {ContactTechSupport} "
        "(ConflictResolution::ReplaceFile)"));
  }
  // Tested before kReplace, so a read-only file is refused even when replacing was asked for.
  if (readOnly) {
    return InstallerStatus(InstallerStatus::kError, FormatLocalizedText("{File%sIsReadOnly}", shown.c_str()),
                           Action(Action::kFileError, ""));
  }
  if (strategy == kReplace) return InstallerStatus();
  // Only kWarn gets this far under the known strategies; the setting's own text takes the place of
  // the stock warning.
  const STL::String message = !text.empty() ? text : FormatLocalizedText("{File%sWillBeOverwritten}", shown.c_str());
  return InstallerStatus(InstallerStatus::kWarning, message);
}
