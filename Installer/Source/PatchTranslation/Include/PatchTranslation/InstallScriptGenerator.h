// The install script of a patch run, generated from what the patch archives' command and list
// files say and what the game folder holds. The generator first reads everything it needs into
// one run's working data (PatchScriptInputs), then writes "InstallerFileList.xml" section by
// section into the temporary data folder.
#pragma once

#include <cstdint>

#include "PatchTranslation/PatchCommands.h"
#include "PatchTranslation/PatchLists.h"
#include "PatchTranslation/ProductArchiveNames.h"
#include "Quorvane/Sys/Containers.h"
#include "ScriptModel/InstallerStatus.h"

// The open patch archives of a run, in the order they were opened.
using PatchArchiveChain = Quorvane::STL::Vector<Quorvane::Vakra::Archive*>;

// Closes every archive of the chain and empties it.
void ClosePatchArchives(PatchArchiveChain& chain);

struct PatchScriptInputs {
  PatchFileList patchFiles;
  HardDiskFileList hardDiskFiles;
  UninstallFolderNames uninstallFolderNames;
  // The installed components the patch touches, 13 slots of five bytes (InstalledComponents.h).
  char componentCodes[ProductArchiveNames::kLocaleListBytes] = {};
  // Per slot: the locale's backup archive lists at least one file.
  uint8_t backupFound[ProductArchiveNames::kLocaleSlots] = {};
};

// Reads the list files of every archive of the chain, finds the installed components the patch
// touches, locates the old versions of the patched files in the installed archives (not for a
// tools patch) and looks into each locale's backup archive (unless the patch ignores them). Stops
// at the first error.
InstallerStatus ReadPatchScriptInputs(int32_t expansionLevel, const char* installPath, const PatchCommandRecord& record,
                                      const PatchArchiveChain& chain, PatchScriptInputs& inputs);

// Reads the inputs, then writes "InstallerFileList.xml" into the temporary data folder, section
// by section: the delete list, preallocation, clean-up, the opening of the patch archives, the
// patch notes, the loose files, the backup archives' rebuild, the patch archives' update and the
// post-patch actions. The merged status of every step; an error stops the writing where it
// happens, and the file is then incomplete. The chain's archives are closed on every exit, after
// the patch notes were found in them. inputs, when given, receives what was read.
InstallerStatus GenerateInstallScript(int32_t expansionLevel, const Quorvane::STL::String& installPath,
                                      const PatchCommandRecord& record, const Quorvane::STL::String& basePath,
                                      PatchArchiveChain chain, PatchScriptInputs* inputs = nullptr);

// "InstallerFileList.xml" in the temporary data folder.
Quorvane::STL::String GetPatchScriptPath();
