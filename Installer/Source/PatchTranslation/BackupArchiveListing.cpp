/*
 * Reads the names and sizes in a locale's backup archive into a process-wide map, then copies them
 * into the loose-file list. MarkBackupArchiveFiles drives this: it lists the archive, looks up the
 * code's entry and marks or adds one loose-file entry per name.
 */
#include "BackupArchiveListing.h"

#include <cstring>

#include "PatchTranslation/PatchTranslator.h"
#include "Repack/VKRArchive.h"
#include "Repack/VKREnumerator.h"
#include "Repack/VKRFile.h"
#include "ScriptModel/TextUtilities.h"

namespace STL = Quorvane::STL;

BackupArchiveListing& GetBackupArchiveListing() {
  static BackupArchiveListing listing;
  return listing;
}

InstallerStatus ListBackupArchive(const char* archivePath, const char* code) {
  VKRArchive archive;
  InstallerStatus status = archive.Open(archivePath, 10000, 0);
  if (status.level > InstallerStatus::kWarning) return status;
  VKREnumerator names;
  status.MergeWorse(names.Open(archive.Get(), "", 3));
  if (status.level > InstallerStatus::kWarning) return status;
  // Taken only after both opens succeed, so an archive that cannot be opened creates no entry for
  // its code.
  STL::Map<STL::String, uint64_t>& files = GetBackupArchiveListing()[code ? code : ""];
  for (;;) {
    STL::String name;
    status.MergeWorse(names.Next(name));
    // An empty name marks the end of the enumeration.
    if (status.level > InstallerStatus::kWarning || name.empty()) break;
    VKRFile file;
    uint32_t size = 0;
    if (file.OpenFromArchive(name.c_str(), archive.Get()).level > InstallerStatus::kWarning) continue;
    if (file.GetFileSize(size).level > InstallerStatus::kWarning) continue;
    files.emplace(ToForwardSlashes(name), size);
  }
  names.Close();
  archive.Close();
  return status;
}

InstallerStatus MarkBackupArchiveFiles(const char*, const char* archivePath, const char* code, uint8_t& found,
                                       HardDiskFileList& hardDisk) {
  // The status is dropped on purpose: what counts is whether the map has an entry for the code,
  // possibly from an earlier call.
  ListBackupArchive(archivePath, code);
  const BackupArchiveListing& listing = GetBackupArchiveListing();
  const auto listed = listing.find(code ? code : "");
  if (listed == listing.end()) return InstallerStatus();
  for (const auto& [name, size] : listed->second) {
    found = 1;
    auto entry = FindHardDiskFile(hardDisk, name, code);
    if (entry == hardDisk.end()) {
      HardDiskFileEntry added;
      const char* safeCode = code ? code : "";
      // Copies at most four bytes and no ending NUL.
      std::memcpy(added.component, safeCode, strnlen(safeCode, 4));
      entry = hardDisk.emplace(name, added);
    }
    entry->second.inBackup = true;
    // Loses nothing, since the sizes were read as 32-bit values.
    entry->second.backupSize = static_cast<uint32_t>(size);
  }
  return InstallerStatus();
}
