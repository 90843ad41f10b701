// The "install" element: a single-pass install. Its start opens the install and its one pass; its
// end, where the script runs on the platform whose uninstaller reads "Uninstall.xml", first writes
// or updates that file in the uninstall folder, then finishes the install.
#include "FileListParserCreateOp.h"
#include "Operations/BeginInstall.h"
#include "Operations/CreateUninstallData.h"
#include "Operations/FinishInstall.h"
#include "Operations/OpenPass.h"
#include "Operations/PathOperations.h"
#include "Operations/UpdateUninstallData.h"
#include "ScriptModel/Conditions.h"
#include "ScriptModel/SymbolTables.h"
#include "ScriptReader/FileListParser.h"

namespace {

// A status replaces the result when it is at least as bad.
void Merge(InstallerStatus& result, const InstallerStatus& status) {
  if (status.level >= result.level) result.Assign(status);
}

}  // namespace

InstallerStatus FileListParser::StartInstall(AttributeList attributes) {
  InstallerStatus result;
  Merge(result, CreateOp<BeginInstall>(attributes));
  Merge(result, CreateOp<OpenPass>(attributes));
  return result;
}

InstallerStatus FileListParser::EndInstall(AttributeList) {
  const char* none[] = {nullptr};
  InstallerStatus result;
  if (GetConditions().IsSet("Win32")) {
    const char* uninstallFolder[] = {"location", "uninstall", nullptr};
    const char* uninstallFile[] = {"path", "Uninstall.xml", nullptr};
    Merge(result, CreateOp<OpenTargetPath>(uninstallFolder));
    if (GetInstallerProductData().IsDefined("BaseUninstallRegistryKey")) {
      Merge(result, CreateOp<UpdateUninstallData>(uninstallFile));
    } else {
      Merge(result, CreateOp<CreateUninstallData>(uninstallFile));
    }
    Merge(result, CreateOp<CloseTargetPath>(none));
  }
  Merge(result, CreateOp<FinishInstall>(none));
  return result;
}
