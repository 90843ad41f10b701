/*
 * Registers the installed product in the system's list of programs. The attributes are parsed into
 * three texts, Validate checks them and queues the matching uninstall entry, and Postflight makes
 * the real entry from paths in the installer state. Execute does nothing, so the product is listed
 * only in the pass after the files are installed.
 */
#include "Operations/CreateAddRemoveProgramsEntry.h"

#include "Operations/ControlCharacters.h"
#include "ProgramsListCalls.h"
#include "ScriptModel/AttributeValues.h"
#include "ScriptModel/InstallerJobController.h"
#include "ScriptModel/InstallerProductData.h"
#include "ScriptModel/LocalizedText.h"
#include "ScriptModel/PageLocalization.h"
#include "ScriptModel/SymbolTables.h"
#include "ScriptModel/TextUtilities.h"

InstallerStatus CreateAddRemoveProgramsEntry::Create(CreateAddRemoveProgramsEntry** out, AttributeList attributes) {
  // The table is built on the first call and shared by later ones; it ties each attribute name to
  // its setter.
  static const AttributeParser<CreateAddRemoveProgramsEntry> table{
      {"product", &CreateAddRemoveProgramsEntry::SetProduct},
      {"icon_path", &CreateAddRemoveProgramsEntry::SetIconPath},
      {"uninstaller_path", &CreateAddRemoveProgramsEntry::SetUninstallerPath},
  };
  // The caller receives the object before parsing starts, so it holds the operation even when an
  // attribute is refused.
  CreateAddRemoveProgramsEntry* operation = new CreateAddRemoveProgramsEntry();
  *out = operation;
  return table.Parse(*operation, attributes);
}

// The product is named by the product data, not by the script's symbols.
InstallerStatus CreateAddRemoveProgramsEntry::SetProduct(const char* value) {
  productName_ = GetInstallerProductData().ExpandSymbols(value);
  return InstallerStatus();
}

InstallerStatus CreateAddRemoveProgramsEntry::SetIconPath(const char* value) {
  iconPath_ = AttributeText(value);
  return InstallerStatus();
}

InstallerStatus CreateAddRemoveProgramsEntry::SetUninstallerPath(const char* value) {
  uninstallerPath_ = AttributeText(value);
  return InstallerStatus();
}

// All three attributes are required, and the first one missing decides the error. Success also has
// a lasting effect: each successful call adds one uninstall entry to the shared state, so calling
// it twice would queue two.
InstallerStatus CreateAddRemoveProgramsEntry::Validate() {
  if (productName_.empty()) {
    return InstallerStatus::Error(FormatLocalizedText(
        "Product name left unspecified. {ContactTechSupport} (CreateAddRemoveProgramsEntry::Validate)"));
  }
  if (iconPath_.empty()) {
    return InstallerStatus::Error(FormatLocalizedText(
        "Path to icon file left unspecified. {ContactTechSupport} (CreateAddRemoveProgramsEntry::Validate)"));
  }
  if (uninstallerPath_.empty()) {
    return InstallerStatus::Error(FormatLocalizedText(
        "Path to uninstaller left unspecified. {ContactTechSupport} (CreateAddRemoveProgramsEntry::Validate)"));
  }
  // The uninstall data is XML, which cannot carry such a name.
  if (HasXMLControlCharacter(productName_)) {
    return InstallerStatus::Error(FormatLocalizedText(
        "Product name holds a control character. {ContactTechSupport} (CreateAddRemoveProgramsEntry::Validate)"));
  }
  // Escaping is done on a copy, so productName_ keeps its plain text for Postflight. A name such
  // as A & B needs it, since a bare ampersand would break the XML.
  Quorvane::STL::String product = productName_;
  GetInstallerState().UninstallEntries.push_back(
      FormatText("<uninstall_add_remove_programs product=\"%s\" />", EscapeXML(product).c_str()));
  return InstallerStatus();
}

InstallerStatus CreateAddRemoveProgramsEntry::CalculateDiskSpaceAndInstallDuration() {
  // Fixed estimates, the same for every product, as the size of the entry is not measured.
  DurationWeight = 32768.0f;
  DiskBytes = 1024;
  return InstallerStatus();
}

InstallerStatus CreateAddRemoveProgramsEntry::Execute() { return InstallerStatus(); }

InstallerStatus CreateAddRemoveProgramsEntry::Postflight() {
  PageLocalization& page = GetPageLocalization();
  // The version is optional: when the symbol is not defined, an empty text is passed on in place
  // of an unexpanded one.
  const Quorvane::STL::String version =
      page.IsDefined("DisplayedInstallerVersion") ? page.ExpandSymbols("{DisplayedInstallerVersion}") : "";
  InstallerState& state = GetInstallerState();
  // The paths are joined as plain text with no separator added, so one must come from either part.
  // The icon lies under the current target and the uninstaller under the base uninstall path, both
  // as they stand when this pass runs.
  const Quorvane::STL::String iconFile = state.CurrentTargetPath + iconPath_;
  const Quorvane::STL::String uninstaller = state.BaseUninstallPath + uninstallerPath_;
  return InstallerCreateAddRemoveProgramsEntry(productName_.c_str(), iconFile.c_str(), uninstaller.c_str(),
                                               state.CurrentTargetPath.c_str(), version.c_str());
}
