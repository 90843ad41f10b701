// Which components of the game are installed and touched by a patch, and which installed archive
// holds the old version of each file it patches. For each component the game's base archives and
// its numbered patch archives are opened from the game folder, the old versions are looked up in
// them, and files of the newest numbered patch archives that the patch does not list are taken
// over as migrated (or, for deletion markers, removal) entries. No script line is written here.
#pragma once

#include <cstdint>

#include "PatchTranslation/PatchCommands.h"
#include "PatchTranslation/PatchLists.h"
#include "PatchTranslation/ProductArchiveNames.h"
#include "ScriptModel/InstallerStatus.h"

// Thirteen slots of four characters and a NUL, the used ones first; "base" first when listed.
struct InstalledComponentCodes {
  char codes[ProductArchiveNames::kLocaleListBytes] = {};
  InstallerStatus status;
};

// The installed components (ProductArchiveNames::FindInstalledLocales) that some entry of the list
// belongs to; every installed one for a tools patch.
void ComputeInstalledComponentCodes(InstalledComponentCodes& result, const char* installPath, const PatchFileList& list);
// Computed at the first call after a release and kept: the 65 bytes go to codes.
InstallerStatus GetInstalledComponentCodes(char* codes, const char* installPath, const PatchFileList& list);
void ReleaseInstalledComponentCodes();

// LocateSourcesForComponent for every installed component code, in slot order.
InstallerStatus LocateComponentSources(const char* installPath, PatchFileList& list, const PatchCommandRecord& record);
// Every archive this opens is closed again before it returns.
InstallerStatus& LocateSourcesForComponent(InstallerStatus& status, const char* code, const char* installPath,
                                           PatchFileList& list, const PatchCommandRecord& record);
