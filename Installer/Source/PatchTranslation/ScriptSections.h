// The section writers of a patch run's install script, in the order the document holds them, and
// the working data they share within one generation. Each writer returns the merged status of
// the lines it wrote.
#pragma once

#include <cstdint>
#include <map>

#include "PatchPaths.h"
#include "PatchTranslation/InstallScriptGenerator.h"
#include "PatchTranslation/PatchCommands.h"
#include "PatchTranslation/PatchLists.h"
#include "PatchTranslation/ProductArchiveNames.h"
#include "Quorvane/Sys/Containers.h"
#include "ScriptLines.h"
#include "ScriptModel/InstallerStatus.h"

// One loose file to patch from a backup archive, or one patch note to copy.
struct DiskPatchItem {
  Quorvane::STL::String source;
  Quorvane::STL::String patch;
  Quorvane::STL::String destination;
  uint32_t size = 0;
  bool optional = false;
  bool skipUninstall = false;
};
using DiskPatchWorkList = Quorvane::STL::Vector<DiskPatchItem>;

// A ready line of a backup archive's rebuild, made while the code was processed.
struct BackupRebuildLine {
  char code[5] = {0, 0, 0, 0, 0};
  Quorvane::STL::String progressName;
  Quorvane::STL::String line;
};
using BackupRebuildQueue = Quorvane::STL::Vector<BackupRebuildLine>;
// Unique names without regard to case, in the order of the patch file list.
using BackupCopyMap = std::map<Quorvane::STL::String, BackupRebuildLine, PatchPathLess,
                               Quorvane::Memory::AllocSTL<std::pair<const Quorvane::STL::String, BackupRebuildLine>>>;

struct BackupRebuildMaterial {
  BackupCopyMap copyMaps[ProductArchiveNames::kLocaleSlots];
  BackupRebuildQueue backupSourced;
  BackupRebuildQueue baseSourced;
  BackupRebuildQueue diskSourced;
};

// What the sections of one generation share.
struct PatchScriptContext {
  PatchScriptContext(ScriptLines& scriptLines, const Quorvane::STL::String& install, const Quorvane::STL::String& base,
                     const PatchCommandRecord& patchRecord, PatchScriptInputs& scriptInputs);

  ScriptLines& lines;
  const Quorvane::STL::String& installPath;  // "\" form with a trailing "\"
  const Quorvane::STL::String& basePath;
  const PatchCommandRecord& record;
  PatchScriptInputs& inputs;
  // The game folder and the uninstall-data folder (empty when the game has none), for joining
  // the lists' paths.
  GameFolderPaths game;
  Quorvane::STL::String uninstallFolder;
  GameFolderPaths uninstall;
  DiskPatchWorkList work;
  BackupRebuildMaterial rebuild;
  int32_t archiveCount = 0;

  // The code of a slot ("" past the used ones).
  const char* Code(int slot) const;
  // The game folder's path of a list path, checked to stay inside it; the refusal is merged.
  Quorvane::STL::String GamePath(const Quorvane::STL::String& path, const char* source, InstallerStatus& status);
  Quorvane::STL::String UninstallPath(const Quorvane::STL::String& path, const char* source, InstallerStatus& status);
};

// "<nonfatal>" / "</nonfatal>" for an optional entry, empty otherwise.
const char* NonfatalOpen(bool optional);
const char* NonfatalClose(bool optional);
// The extension of a path's file name (after its last "."), empty when none.
Quorvane::STL::String PathExtension(const Quorvane::STL::String& path);
// Codes compared as whole texts, case-sensitive.
bool SameCode(const char* a, const char* b);
void CopyCode(char (&to)[5], const char* code);

// The header's public-key value: the built-in key's modulus and exponent in upper-case
// hexadecimal, byte by byte as the archive element reads them, and the signed text.
Quorvane::STL::String PatchArchivePublicKey();

InstallerStatus WriteScriptHeader(PatchScriptContext& context);
InstallerStatus WriteDeleteListSection(PatchScriptContext& context);
InstallerStatus WritePreallocationSection(PatchScriptContext& context);
InstallerStatus WriteCacheCleanupSection(PatchScriptContext& context);
InstallerStatus WritePatchArchiveSection(PatchScriptContext& context, const PatchArchiveChain& chain);
InstallerStatus WritePatchNotesSection(PatchScriptContext& context);
InstallerStatus WriteDiskPatchingSection(PatchScriptContext& context);
InstallerStatus WriteBackupRebuildSection(PatchScriptContext& context);
InstallerStatus WritePatchArchiveUpdateSection(PatchScriptContext& context);
InstallerStatus WritePostPatchSection(PatchScriptContext& context);
InstallerStatus WriteScriptFooter(PatchScriptContext& context);

// The lines of "PreAllocate.txt" that name an installed code: archive path, size and count, as
// written; the status of reading the file.
struct PreallocationEntry {
  Quorvane::STL::String path;
  Quorvane::STL::String size;
  Quorvane::STL::String count;
};
InstallerStatus ReadPreAllocateList(const Quorvane::STL::String& patchVersion, const char* codes,
                                    Quorvane::STL::Vector<PreallocationEntry>& entries);
InstallerStatus ParsePreAllocateText(const char* text, size_t length, const Quorvane::STL::String& patchVersion,
                                     const char* codes, Quorvane::STL::Vector<PreallocationEntry>& entries);
