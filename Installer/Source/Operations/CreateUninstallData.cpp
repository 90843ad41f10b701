/*
 * Writes the XML file that describes what an uninstall has to undo: the product key, the
 * localization table, the installed and replaced objects, and the entries that other operations
 * queued in the shared UninstallEntries list. ConflictCheck registers the file. Execute collects
 * the objects from the conflict manager, looks for text that XML cannot hold, and only then opens
 * the output. It writes what has been collected by that moment, so operations that add entries
 * have to be validated before it runs.
 */
#include "Operations/CreateUninstallData.h"

#include "ConflictManager/ConflictManager.h"
#include "Operations/ControlCharacters.h"
#include "ScriptModel/AttributeValues.h"
#include "ScriptModel/InstallerJobController.h"
#include "ScriptModel/InstallerLocalization.h"
#include "ScriptModel/InstallerProductData.h"
#include "ScriptModel/LineWriter.h"
#include "ScriptModel/LocalizedText.h"
#include "ScriptModel/SymbolTables.h"
#include "ScriptModel/TextUtilities.h"
#include "UninstallItems.h"

InstallerStatus CreateUninstallData::Create(CreateUninstallData** out, AttributeList attributes) {
  static const AttributeParser<CreateUninstallData> table{
      {"path", &CreateUninstallData::SetPath},
  };
  CreateUninstallData* operation = new CreateUninstallData();
  *out = operation;
  return table.Parse(*operation, attributes);
}

InstallerStatus CreateUninstallData::SetPath(const char* value) {
  path_ = AttributeText(value);
  return InstallerStatus();
}

InstallerStatus CreateUninstallData::Validate() {
  if (path_.empty()) {
    return InstallerStatus::Error(
        FormatLocalizedText("Path not specified. {ContactTechSupport} (CreateUninstallData::Validate)"));
  }
  return InstallerStatus();
}

InstallerStatus CreateUninstallData::CalculateDiskSpaceAndInstallDuration() {
  DurationWeight = 262144.0f;
  DiskBytes = 65536;
  return InstallerStatus();
}

InstallerStatus CreateUninstallData::ConflictCheck() {
  InstallerState& state = GetInstallerState();
  const Quorvane::STL::String full = state.CurrentTargetPath + path_;
  // The final argument is where other operations pass their optional flag, so this file is always
  // registered as a required one.
  return GetConflictManager().AddFileOrWarn(state.CurrentPassIndex, full.c_str(), DeferredUninstallInfo,
                                            ReplaceConflictResolution, false);
}

InstallerStatus CreateUninstallData::Execute() {
  InstallerState& state = GetInstallerState();
  ConflictManager& manager = GetConflictManager();
  const Quorvane::STL::String full = state.CurrentTargetPath + path_;
  const Quorvane::STL::String working = manager.GetWorkingPath(state.CurrentPassIndex, full.c_str());

  ConflictManager::InfoMap installedFiles, replacedFiles, installedFolders, replacedFolders;
  ConflictManager::KeySet deletedFiles, deletedFolders;
  // The call fills all six collections, but only installed and replaced objects go into the file.
  // The two kinds are joined below and treated alike from there on.
  manager.CollectInstalledObjects(installedFiles, replacedFiles, deletedFiles, installedFolders, replacedFolders,
                                  deletedFolders);
  ConflictManager::InfoMap files = installedFiles;
  files.insert(replacedFiles.begin(), replacedFiles.end());
  ConflictManager::InfoMap folders = installedFolders;
  folders.insert(replacedFolders.begin(), replacedFolders.end());

  Quorvane::STL::String product = GetInstallerProductData().ExpandSymbols("{AddRemoveProgramsKey}");
  // An XML document cannot carry these at all: refuse before a line is written.
  Quorvane::STL::String unwritable = FindUnwritableUninstallText(files, folders);
  // The first unwritable text found is kept for the message. The order is objects, then the
  // product key, then the queued entries, and each later test is skipped once something was found.
  if (unwritable.empty() && HasXMLControlCharacter(product)) unwritable = product;
  for (const Quorvane::STL::String& entry : state.UninstallEntries) {
    if (unwritable.empty() && HasXMLControlCharacter(entry)) unwritable = entry;
  }
  if (!unwritable.empty()) {
    return InstallerStatus::Error(FormatLocalizedText(
        "Uninstall data cannot hold the control characters of \"%s\". {ContactTechSupport} (CreateUninstallData::Execute)",
        ToForwardSlashes(unwritable).c_str()));
  }

  LineWriter writer;
  // The file is opened only after the checks above, so a refusal leaves no half-written output
  // from this operation.
  InstallerStatus result = writer.Open(working.c_str());
  // Only an error ends the work here. A warning from opening stays in the result and is merged
  // with the statuses of the writes.
  if (result.level >= InstallerStatus::kError) return result;
  // A failed write does not stop the writing; the worst status is kept.
  auto merge = [&result](const InstallerStatus& status) { result.MergeWorse(status); };
  merge(writer.WriteLine("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
  merge(writer.WriteLine(FormatText("<uninstall product=\"%s\">", EscapeXML(product).c_str())));
  merge(writer.WriteLine("<localization>"));
  merge(GetInstallerLocalization().WriteTable(writer));
  merge(writer.WriteLine("</localization>"));
  merge(WriteUninstallItems(writer, files, folders));
  // Queued entries are complete XML lines, already escaped by the operation that made them, as in
  // CreateRegistryKey::Validate. Escaping them again would turn their tags into text.
  for (const Quorvane::STL::String& entry : state.UninstallEntries) merge(writer.WriteLine(entry));
  merge(writer.WriteLine("</uninstall>"));
  // The status of closing is merged as well, so a failure that shows up only at that point still
  // reaches the caller.
  merge(writer.Close());
  return result;
}
