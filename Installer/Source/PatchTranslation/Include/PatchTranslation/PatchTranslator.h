// Small operations the patch translator's readers and script sections share: message formatting,
// look-ups in the patch and loose-file lists, the search for the installed old version of each
// patched file, progress texts, the install log's title, and the repair that zeroes archived fonts.
#pragma once

#include <cstdint>

#include "PatchTranslation/PatchLists.h"
#include "Quorvane/Sys/Containers.h"
#include "ScriptModel/InstallerStatus.h"

namespace PatchScriptTranslator {

// Printed into at most 4096 bytes.
Quorvane::STL::String FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same after the format's {Symbols} are expanded through the installer's localization.
Quorvane::STL::String FormatLocalizedText(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace PatchScriptTranslator

// The pooled archive names of the installed archives whose files are still to be written.
using ArchiveNameSet = Quorvane::STL::Set<Quorvane::STL::String>;

// Looks up, among the open archives, the old version of every entry of the component (all with an
// empty code) that is neither located nor on disk: in phase 0 only entries marked revert, in phase
// 1 only the others. An entry found in an installed game archive (one whose context is a pooled
// name) records that name, is marked located and takes the old version's size when that is
// larger. Always ok.
InstallerStatus LocateSourceFiles(const char* component, const char* installPath, PatchFileList& list, int phase);

// The first entry for the path ("\" or "/" form) whose component equals the code without regard
// to case; the list's end when there is none.
PatchFileList::iterator FindPatchEntry(PatchFileList& list, const Quorvane::STL::String& path, const char* component);
// Entries of the component (by its first four characters) that are neither on disk nor migrated:
// a located one adds its archive's name to the set, an unlocated one moves to the second list.
void SeparateUnlocatedEntries(PatchFileList& list, PatchFileList& unlocated, ArchiveNameSet& names,
                              const char* component);
bool HasArchiveEntriesOfComponent(const PatchFileList& list, const char* component);
// The first entry for the path whose component is the code or "base", without regard to case.
HardDiskFileList::iterator FindHardDiskFile(HardDiskFileList& list, const Quorvane::STL::String& path,
                                            const char* component);

// A new progress message for a file of the extension, unless the last one was for the same
// extension (ignoring case): "{Installing%sInto%s}" or, while migrating, "{Migrating%sInto%s}",
// with the extension's meaning and the archive's file name, XML-escaped.
bool BuildProgressMessage(bool migrating, const char* extension, Quorvane::STL::String& lastExtension,
                          const char* archivePath, Quorvane::STL::String& message);
// The install log's HTML title: the product name with the target version (a tools patch) or the
// source and target versions.
Quorvane::STL::String BuildPatchLogTitle();
// The file name's extension is "Temporary" or "Trash", in any case.
bool IsTemporaryOrTrashName(const char* path);

// Zeroes the stored bytes of the five archived fonts that the font repair replaces; true when
// all five were there and zeroed (it stops at the first that is not).
bool ZeroArchivedFonts(const char* archivePath);
// Zeroes the stored bytes of one entry of the archive file in place.
bool ZeroArchivedFile(const char* archivePath, const char* name);
