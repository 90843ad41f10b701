// The installed, replaced and deleted files and folders, added up over every pass of the plan.
#include "ConflictManager/ConflictManager.h"
#include "Quorvane/Sys/Debug.h"
#include "Quorvane/Sys/String.h"
#include "ScriptModel/InstallLogLines.h"
#include "ScriptModel/LocalizedText.h"
#include "ScriptModel/TextUtilities.h"

namespace STL = Quorvane::STL;

// Sums up the plan of each registered path over its passes and sorts the paths into installed,
// replaced and deleted files and folders. CollectInstalledObjects keeps one running balance for
// files and one for folders per path, and the sign of each picks the result set.
// LogInstalledObjects collects these sets and writes them to the install log. Neither changes the
// registry, so the result reflects the plans made up to the call.
void ConflictManager::CollectInstalledObjects(InfoMap& installedFiles, InfoMap& replacedFiles, KeySet& deletedFiles,
                                              InfoMap& installedFolders, InfoMap& replacedFolders, KeySet& deletedFolders) const {
  char line[1024];
  for (const auto& item : registry_) {
    const ConflictObject& object = item.second;
    int files = 0;
    int folders = 0;
    // Remembers what the last change left behind, for paths whose balance ends at zero. Deleted in
    // pass 1 and created in pass 2 gives -1 + 1 = 0 and counts as replaced; created and then
    // deleted also gives 0, but the removal clears the candidate, so the path is not reported.
    InfoMap* candidate = nullptr;
    for (const ConflictPassEntry& entry : object.entries) {
      switch (entry.state) {
        case fileWillBeRemoved:
          --files;
          candidate = nullptr;
          break;
        case fileWillBeCreated:
          ++files;
          candidate = &replacedFiles;
          break;
        case fileWillBeReplacedByFile:
          candidate = &replacedFiles;
          break;
        // One object goes and another comes: from zero this gives files -1 and folders +1, so the
        // path lands in both the deleted files and the installed folders.
        case fileWillBeReplacedByFolder:
          --files;
          ++folders;
          candidate = &replacedFolders;
          break;
        case folderWillBeRemoved:
          --folders;
          candidate = nullptr;
          break;
        case folderWillBeCreated:
          ++folders;
          candidate = &replacedFolders;
          break;
        case folderWillBeReplacedByFile:
          ++files;
          --folders;
          candidate = &replacedFiles;
          break;
        default:
          break;
      }
    }
    const char* key = item.first.c_str();
    // A path holds at most one object, so a balance beyond one step means that the passes do not
    // fit together. It is printed to stderr and the sorting goes on.
    if (files < -1 || files > 1) {
      Quorvane::String::Format(line, sizeof line, "Unbalanced file count %d. path=%s\n", files, key);
      Quorvane::Debug::WriteStderr(line);
    }
    if (folders < -1 || folders > 1) {
      Quorvane::String::Format(line, sizeof line, "Unbalanced folder count %d. path=%s\n", folders, key);
      Quorvane::Debug::WriteStderr(line);
    }
    if (files + folders < -1 || files + folders > 1) {
      Quorvane::String::Format(line, sizeof line, "Unbalanced object count %d+%d. path=%s\n", files, folders, key);
      Quorvane::Debug::WriteStderr(line);
    }
    // ExtendToPass carries the uninstall choice forward while the object stands, so the last entry
    // has the one in force at the end.
    const UninstallInfo* last = object.entries.back().uninstall;
    if (files < 0) deletedFiles.insert(item.first);
    if (files > 0) installedFiles[item.first] = last;
    if (folders < 0) deletedFolders.insert(item.first);
    if (folders > 0) installedFolders[item.first] = last;
    if (files == 0 && folders == 0 && candidate != nullptr) (*candidate)[item.first] = last;
  }
}

// Replaced objects are logged with the same text as installed ones. Folders come before files
// among the installed, and files before folders among the deleted.
void ConflictManager::LogInstalledObjects() const {
  InfoMap installedFiles, replacedFiles, installedFolders, replacedFolders;
  KeySet deletedFiles, deletedFolders;
  CollectInstalledObjects(installedFiles, replacedFiles, deletedFiles, installedFolders, replacedFolders, deletedFolders);
  auto write = [](const char* format, const STL::String& key) {
    AppendToInstallLog(FormatLocalizedText(format, ToForwardSlashes(key).c_str()).c_str());
  };
  for (const auto& item : installedFolders) write("{InstalledFolder%s}", item.first);
  for (const auto& item : replacedFolders) write("{InstalledFolder%s}", item.first);
  for (const auto& item : installedFiles) write("{InstalledFile%s}", item.first);
  for (const auto& item : replacedFiles) write("{InstalledFile%s}", item.first);
  for (const STL::String& key : deletedFiles) write("{DeletedFile%s}", key);
  for (const STL::String& key : deletedFolders) write("{DeletedFolder%s}", key);
}
