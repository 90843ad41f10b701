// What the backup archive of each installed locale ("Data\<code>\backup-<code>.VKR") holds: the
// files and their sizes, kept for the process, and copied into the loose-file list so that the
// on-disk patching knows which files a backup already has.
#pragma once

#include <cstdint>

#include "PatchTranslation/PatchLists.h"
#include "Quorvane/Sys/Containers.h"
#include "ScriptModel/InstallerStatus.h"

// Locale code to (file name in "/" form to size); names and codes compare as bytes.
using BackupArchiveListing = Quorvane::STL::Map<Quorvane::STL::String, Quorvane::STL::Map<Quorvane::STL::String, uint64_t>>;

// The process's listing; nothing clears it.
BackupArchiveListing& GetBackupArchiveListing();

// Adds the archive's files under the code; a name listed before keeps its first size. Files that
// cannot be opened or sized are left out.
InstallerStatus ListBackupArchive(const char* archivePath, const char* code);
// Lists the archive (a missing or unreadable one is no error) and marks every listed file in the
// loose-file list as present in the backup, with its size, adding an entry for a file the list
// lacks. found is set when the code has any listed file.
InstallerStatus MarkBackupArchiveFiles(const char* installPath, const char* archivePath, const char* code,
                                       uint8_t& found, HardDiskFileList& hardDisk);
