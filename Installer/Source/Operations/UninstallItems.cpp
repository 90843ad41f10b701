/*
 * Turns the collected file and folder maps into the lines of the uninstall data, files before
 * folders. Both maps go through WriteItems, which escapes each path and appends the entry's
 * attributes. FindUnwritableUninstallText checks the same maps apart from the writing, because
 * WriteItems itself does not look for control characters.
 */
#include "UninstallItems.h"

#include "Operations/ControlCharacters.h"
#include "ScriptModel/LineWriter.h"
#include "ScriptModel/TextUtilities.h"

namespace {

InstallerStatus WriteItems(LineWriter& writer, const ConflictManager::InfoMap& items, bool files) {
  InstallerStatus result;
  for (const auto& [key, info] : items) {
    // An entry without info is still written, only with no attributes; just an info that says it
    // is not recorded is left out.
    if (info != nullptr && !info->IsRecorded()) continue;
    Quorvane::STL::String path = ToForwardSlashes(key);
    EscapeXML(path);
    const Quorvane::STL::String attributes = info != nullptr ? info->GetXMLAttributes() : Quorvane::STL::String();
    Quorvane::STL::String line;
    if (!files) {
      line = FormatText("<uninstall_folder path=\"%s\" %s />", path.c_str(), attributes.c_str());
    } else if (key.find(".lnk") != Quorvane::STL::String::npos &&
               attributes.find("optional=") == Quorvane::STL::String::npos) {
      line = FormatText("<uninstall_file path=\"%s\" %s optional=\"1\" />", path.c_str(), attributes.c_str());
    } else {
      line = FormatText("<uninstall_file path=\"%s\" %s />", path.c_str(), attributes.c_str());
    }
    result.MergeWorse(writer.WriteLine(line));
  }
  return result;
}

}  // namespace

InstallerStatus WriteUninstallItems(LineWriter& writer, const ConflictManager::InfoMap& files,
                                    const ConflictManager::InfoMap& folders) {
  InstallerStatus result = WriteItems(writer, files, true);
  result.MergeWorse(WriteItems(writer, folders, false));
  return result;
}

Quorvane::STL::String FindUnwritableUninstallText(const ConflictManager::InfoMap& files,
                                                  const ConflictManager::InfoMap& folders) {
  for (const ConflictManager::InfoMap* items : {&files, &folders}) {
    for (const auto& [key, info] : *items) {
      // The key is tested before its message, so the path is what gets returned when both are bad.
      if (HasXMLControlCharacter(key)) return key;
      if (info != nullptr && HasXMLControlCharacter(info->option_message)) return info->option_message;
    }
  }
  return Quorvane::STL::String();
}
