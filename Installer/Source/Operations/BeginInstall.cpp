/*
 * Writes the banner that names the product, the install folder and the date to the install log.
 * This happens in Preflight; Validate and Execute have nothing to do, and no attributes are taken.
 */
#include "Operations/BeginInstall.h"

#include "Operations/OperationCreate.h"
#include "ScriptModel/Conditions.h"
#include "ScriptModel/InstallLogLines.h"
#include "ScriptModel/InstallerJobController.h"
#include "ScriptModel/SymbolTables.h"
#include "ScriptModel/TextUtilities.h"

namespace STL = Quorvane::STL;

InstallerStatus BeginInstall::Create(BeginInstall** out, AttributeList attributes) {
  return CreateWithoutAttributes(out, attributes, "BeginInstall");
}

InstallerStatus BeginInstall::Validate() { return InstallerStatus(); }

InstallerStatus BeginInstall::Execute() { return InstallerStatus(); }

// The first condition that is set decides the suffix, so a migration installer is named as one
// even if FullInstallDH is set too. With none set, the product name stands alone. Backslashes in
// the folder are changed in a copy, not in the installer state.
STL::String BeginInstall::BannerText(const char* dateText) {
  const Conditions& conditions = GetConditions();
  const char* suffix = "";
  if (conditions.IsSet("MigrationInstallDH")) {
    suffix = " - 2.x.x Migration Installer";
  } else if (conditions.IsSet("24xMigrationInstallDH")) {
    suffix = " - 2.4.x Migration Installer";
  } else if (conditions.IsSet("FullInstallDH")) {
    suffix = " - Full Installer";
  }
  const STL::String product = GetInstallerProductData().ExpandSymbols("{DisplayProductName}") + suffix;
  STL::String folder = GetInstallerState().InstallPath;
  for (char& c : folder) {
    if (c == '\\') c = '/';
  }
  return FormatLocalizedText("{Installing%sTo%sOn%s}", product.c_str(), folder.c_str(), dateText);
}

InstallerStatus BeginInstall::Preflight() {
  AppendToInstallLog(BannerText(LocalDateText().c_str()).c_str());
  return InstallerStatus();
}
