// The list files a patch archive carries beside "patch.cmd", and what they are read into:
// - "patch.lst": every file the patch changes (a patch or a whole file), and "D:" lines for files
//   it removes, into the PatchFileList;
// - "expansiononly.lst", "expansion2only.lst", "expansion3only.lst": files that exist only with an
//   expansion that is not installed, taken out of the list again;
// - "revert.lst": files whose patch applies to the version in the base archives;
// - "hdfiles.lst": loose files on disk, into the HardDiskFileList;
// - "optional.lst": loose files whose patching may fail;
// - "delete.lst": files and folders to remove from the game folder, into a DeleteList.
// Lines end at CR, LF or CR LF; lines of fewer than two characters are skipped; fields are
// separated by ";" and taken as written (a missing field is empty). Paths in "patch.lst",
// "hdfiles.lst" and "delete.lst" must stay inside the game folder (PatchPaths.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

#include "Quorvane/Sys/CaseInsensitive.h"
#include "Quorvane/Sys/Containers.h"
#include "ScriptModel/InstallerStatus.h"

namespace Quorvane::Vakra {
struct Archive;
}

inline constexpr const char* kPatchListName = "patch.lst";
inline constexpr const char* kRevertListName = "revert.lst";
inline constexpr const char* kHardDiskListName = "hdfiles.lst";
inline constexpr const char* kOptionalListName = "optional.lst";
inline constexpr const char* kDeleteListName = "delete.lst";

struct PatchFileEntry {
  Quorvane::STL::String patchFile;  // the patch data in the patch archive, "/" form
  const char* sourceArchive = nullptr;  // the pooled name of the installed archive holding the old version
  char component[5] = {0, 0, 0, 0, 0};
  Quorvane::STL::String container;   // folder or archive holding the old version, with a trailing "\"
  Quorvane::STL::String listedPath;  // "/" form
  Quorvane::STL::String sourcePath;  // the name the old version is looked up under, "/" form
  bool located = false;
  bool optional = false;
  bool migrated = false;
  bool removed = false;
  bool revert = false;
  bool onDisk = false;
  bool noBackup = false;
  bool inUninstallFolder = false;
  bool runOnce = false;
  bool foundByContainerPath = false;
  uint32_t size = 0;
  Quorvane::Vakra::Archive* patchArchive = nullptr;
};

// Extension first (the text after the file name's last "."), then the whole path, both without
// regard to ASCII case.
struct PatchPathLess {
  bool operator()(const Quorvane::STL::String& left, const Quorvane::STL::String& right) const;
};

// Equal keys keep their order of insertion.
using PatchFileList = std::multimap<Quorvane::STL::String, PatchFileEntry, PatchPathLess,
                                    Quorvane::Memory::AllocSTL<std::pair<const Quorvane::STL::String, PatchFileEntry>>>;

struct HardDiskFileEntry {
  bool inBackup = false;
  char component[5] = {0, 0, 0, 0, 0};
  uint32_t backupSize = 0;
};

using HardDiskFileList =
    std::multimap<Quorvane::STL::String, HardDiskFileEntry, Quorvane::STL::CaseInsensitive,
                  Quorvane::Memory::AllocSTL<std::pair<const Quorvane::STL::String, HardDiskFileEntry>>>;
using UninstallFolderNames = Quorvane::STL::Set<Quorvane::STL::String, Quorvane::STL::CaseInsensitive>;
using DeleteList = Quorvane::STL::Set<Quorvane::STL::String, Quorvane::STL::CaseInsensitive>;

// The first four characters of the field; "C:\..." style lines aside, a component field is a code
// optionally followed by "\" or "/" and a container, or by "\nobackup".
PatchFileEntry MakeRemovalEntry(const Quorvane::STL::String& componentField);

// Every list of one patch archive, in the order below; stops at the first error. Later archives
// add to what earlier ones listed.
InstallerStatus& ReadPatchLists(InstallerStatus& status, int32_t expansionLevel, PatchFileList& list,
                                HardDiskFileList& hardDisk, UninstallFolderNames& uninstallNames,
                                Quorvane::Vakra::Archive* archive);
InstallerStatus& ReadPatchList(InstallerStatus& status, PatchFileList& list, Quorvane::Vakra::Archive* archive);
InstallerStatus& ApplyExpansionLists(InstallerStatus& status, int32_t expansionLevel, PatchFileList& list,
                                     Quorvane::Vakra::Archive* archive);
InstallerStatus& ReadRevertList(InstallerStatus& status, PatchFileList& list, Quorvane::Vakra::Archive* archive);
InstallerStatus& ReadHardDiskFileList(InstallerStatus& status, PatchFileList& list, HardDiskFileList& hardDisk,
                                      UninstallFolderNames& uninstallNames, Quorvane::Vakra::Archive* archive);
InstallerStatus& ReadOptionalList(InstallerStatus& status, PatchFileList& list, Quorvane::Vakra::Archive* archive);
// "delete.lst" from the highest open archive that has one.
InstallerStatus& ReadDeleteList(InstallerStatus& status, DeleteList& deletes);

// The readers over a list's text. A patched file's patch data is sized in any open archive; the
// entries record the given archive as theirs.
InstallerStatus ParsePatchListText(const char* text, size_t length, PatchFileList& list,
                                   Quorvane::Vakra::Archive* archive);
void ParseExpansionListText(const char* text, size_t length, PatchFileList& list);
void ParseRevertListText(const char* text, size_t length, PatchFileList& list);
InstallerStatus ParseHardDiskListText(const char* text, size_t length, PatchFileList& list, HardDiskFileList& hardDisk,
                                      UninstallFolderNames& uninstallNames);
void ParseOptionalListText(const char* text, size_t length, PatchFileList& list);
InstallerStatus ParseDeleteListText(const char* text, size_t length, DeleteList& deletes);
