// What folder plans do with the contents of a folder: the rest of its tree comes into the
// registry from the disk, then is planned for removal or tested.
#include "ConflictManager/ConflictManager.h"
#include "ConflictManager/InstallerPaths.h"
#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/String.h"
#include "ScriptModel/LocalizedText.h"
#include "ScriptModel/SymbolTables.h"
#include "ScriptModel/TextUtilities.h"

namespace STL = Quorvane::STL;

namespace {

// Brings what lies on disk beneath a folder into the registry, so that later steps can judge the
// whole tree from registry entries. FindObjectsRecursive lists a folder and registers its children
// level by level. ResolveConflictsAgainstFolderContents then walks the registered keys beneath the
// folder and turns what stands there into planned removals, while IsFolderEmptyAfterPass walks the
// same range and just reads the plans. Both need the disk walk first, since a child that no script
// operation named would otherwise be missing from the range.
struct FolderListing {
  STL::Vector<STL::String> files;
  STL::Vector<STL::String> folders;
};

// Names are gathered here and registered after the enumeration has returned, so the recursion does
// not run inside this callback.
bool CollectName(const Quorvane::File::EnumEntry* entry) {
  auto* listing = static_cast<FolderListing*>(entry->context);
  (entry->isDirectory ? listing->folders : listing->files).emplace_back(entry->name);
  return true;
}

STL::String Shown(const char* path) { return ToForwardSlashes(STL::String(path != nullptr ? path : "")); }

InstallerStatus Error(const STL::String& text) { return InstallerStatus(InstallerStatus::kError, text); }

}  // namespace

// Registers the tree beneath the folder with entries up to the given pass. The depth counts down
// by one per level, and reaching zero is an error, which bounds the recursion on a very deep tree.
InstallerStatus ConflictManager::FindObjectsRecursive(int32_t pass, const char* folder, int depth) {
  if (depth <= 0) {
    return Error(FormatLocalizedText(
        "{ErrorDeletingFolder%s} {ContactTechSupport} (ConflictManager::FindObjectsRecursive/too deep)", Shown(folder).c_str()));
  }
  InstallerStatus status = IsAbsolutePath(folder);
  if (status.IsError()) return status;
  const STL::String key(folder);
  // Entry 0 holds what was found on disk, whatever later passes plan. A path that is missing or is
  // a file has no contents to list, so it returns without an error.
  if (GetObject(0, key)->entries[0].state != folderIsHere) return status;
  FolderListing listing;
  // Links are listed as files and never entered.
  if (!Quorvane::File::EnumerateDirectory(key.empty() ? "\\" : key.c_str(), &listing, CollectName, true)) {
    return Error(FormatLocalizedText(
        "{ErrorDeletingFolder%s} {ContactTechSupport} (ConflictManager::FindObjectsRecursive/no folder)", Shown(folder).c_str()));
  }
  for (const STL::String& name : listing.files) {
    const STL::String child = key + "\\" + name;
    // The child may have been registered earlier, with its entry 0 fixed then. If that disagrees
    // with the fresh listing, the plan rests on a wrong picture of the disk and is given up.
    if (GetObject(pass, child)->entries[0].state != fileIsHere) {
      return Error(FormatLocalizedText(
          "{ErrorDeletingFile%s} {ContactTechSupport} (ConflictManager::FindObjectsRecursive/phantom file)", Shown(child.c_str()).c_str()));
    }
  }
  for (const STL::String& name : listing.folders) {
    const STL::String child = key + "\\" + name;
    if (GetObject(pass, child)->entries[0].state != folderIsHere) {
      return Error(FormatLocalizedText(
          "{ErrorDeletingFolder%s} {ContactTechSupport} (ConflictManager::FindObjectsRecursive/phantom folder)",
          Shown(child.c_str()).c_str()));
    }
    // Warnings from a subtree are merged and the walk goes on; an error ends it at once.
    status.MergeWorse(FindObjectsRecursive(pass, child.c_str(), depth - 1));
    if (status.level >= InstallerStatus::kError) return status;
  }
  return status;
}

// Handles a folder that exists already, by the chosen strategy. Two strategies just report it,
// kReplace plans the removal of its contents, and the others leave the contents alone.
InstallerStatus ConflictManager::ResolveConflictsAgainstFolderContents(int32_t pass, const char* folder,
                                                                       const ConflictResolution& conflict, bool withWarning) {
  const STL::String key(folder != nullptr ? folder : "");
  switch (conflict.strategy) {
    case ConflictResolution::kAlreadyInstalled:
      // The type at the start of the pass counts, so a folder that the same pass creates is not
      // reported as installed already.
      if (GetObjectTypeAtPass(pass, key.c_str()) != kTypeFolder) return InstallerStatus();
      return InstallerStatus(
          InstallerStatus::kError,
          !conflict.text.empty() ? conflict.text
                                 : FormatLocalizedText("{%sAlreadyInstalled}",
                                                       GetInstallerProductData().ExpandSymbols("{DisplayProductName}").c_str()));
    case ConflictResolution::kWarn:
      if (GetObjectTypeAtPass(pass, key.c_str()) != kTypeFolder) return InstallerStatus();
      return InstallerStatus(InstallerStatus::kWarning, !conflict.text.empty()
                                                            ? conflict.text
                                                            : FormatLocalizedText("{Folder%sAlreadyExists}", Shown(key.c_str()).c_str()));
    case ConflictResolution::kReplace:
      break;
    default:
      return InstallerStatus();
  }
  // Erasing a location root (or a folder that holds one) would take the user's files with it.
  if (IsProtectedFolder(key)) {
    return InstallerStatus(InstallerStatus::kError,
                           FormatLocalizedText("{ErrorDeletingFolder%s} {ContactTechSupport} "
                                               "(ConflictManager::ResolveConflictsAgainstFolderContents/location root)",
                                               Shown(key.c_str()).c_str()),
                           Action(Action::kFolderNotDeleted, ""));
  }
  InstallerStatus status = FindObjectsRecursive(pass, key.c_str(), kFolderDepth);
  if (status.level >= InstallerStatus::kError) return status;
  // The trailing separator keeps out the folder itself and its neighbours: for "C:\App" the prefix
  // "C:\App\" matches "C:\App\a.txt" but not "C:\App2".
  const STL::String prefix = key + "\\";
  int counted = 0;
  // The walk stops at the first key without the prefix, so it relies on the registry's order
  // keeping keys with a common prefix together, whatever their case.
  for (auto item = registry_.lower_bound(prefix);
       item != registry_.end() && Quorvane::String::EqualNoCaseN(item->first.c_str(), prefix.c_str(), prefix.size()); ++item) {
    ConflictObject& object = item->second;
    ExtendToPass(object, pass);
    ConflictPassEntry& entry = object.entries[pass];
    switch (entry.state) {
      case fileWillBeCreated:
      case fileWillBeReplacedByFile:
      case folderWillBeReplacedByFile:
        return Error(FormatLocalizedText(
            "File \"%s\" is being created and deleted in the same pass. {ContactTechSupport} "
            "(ConflictManager::ResolveConflictsAgainstFolderContents)",
            item->first.c_str()));
      case fileWillBeReplacedByFolder:
      case folderWillBeCreated:
        return Error(FormatLocalizedText(
            "Folder \"%s\" is being created and deleted in the same pass. {ContactTechSupport} "
            "(ConflictManager::ResolveConflictsAgainstFolderContents)",
            item->first.c_str()));
      // Objects that are missing or already planned for removal fall to the default and are not
      // counted. With three files, one of them deleted earlier in this pass, the count is 2.
      case fileIsHere:
        entry.state = fileWillBeRemoved;
        ++counted;
        break;
      case folderIsHere:
        entry.state = folderWillBeRemoved;
        ++counted;
        break;
      default:
        break;
    }
  }
  // AddFolder asks for the warning. DeleteFolder does not, because there the erasing is what the
  // script asked for.
  if (withWarning) {
    STL::String text = !conflict.text.empty() ? conflict.text
                                              : FormatLocalizedText("{Folder%sAlreadyExists}", Shown(key.c_str()).c_str());
    if (counted > 0) text += FormatLocalizedText(" {FolderContentsWillBeErased}");
    status.MergeWorse(InstallerStatus(InstallerStatus::kWarning, text));
  }
  return status;
}

// The answer starts as true and stays so on the error returns, so a caller has to look at the
// status before using it.
InstallerStatus ConflictManager::IsFolderEmptyAfterPass(int32_t pass, const char* folder, bool& isEmpty) {
  isEmpty = true;
  STL::String key = ToBackslashes(STL::String(folder != nullptr ? folder : ""));
  StripTrailingSeparators(key);
  STL::String folded;
  if (CanonicalizeScriptPath(key, folded)) key = folded;
  InstallerStatus status = IsAbsolutePath(key.c_str());
  if (status.IsError()) return status;
  // A folder that is not on disk adds nothing here, but children planned by the script are still
  // found in the registry below.
  status.MergeWorse(FindObjectsRecursive(pass, key.c_str(), kFolderDepth));
  if (status.level >= InstallerStatus::kError) return status;
  const STL::String prefix = key + "\\";
  for (auto item = registry_.lower_bound(prefix);
       item != registry_.end() && Quorvane::String::EqualNoCaseN(item->first.c_str(), prefix.c_str(), prefix.size()); ++item) {
    ExtendToPass(item->second, pass);
    const int32_t state = item->second.entries[pass].state;
    // Missing objects and planned removals leave nothing behind. A file that stays, is created or
    // is replaced makes the folder count as not empty, and the first one found settles it.
    if (state != nothingIsHere && state != fileWillBeRemoved && state != folderWillBeRemoved) {
      isEmpty = false;
      return status;
    }
  }
  return status;
}
