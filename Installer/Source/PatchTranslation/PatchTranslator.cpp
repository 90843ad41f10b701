/*
 * Finds installed archives that hold the files a patch lists, and adds lookups, log texts and font
 * blanking for the rest of the translation. LocateSourceFiles writes an archive name and size into
 * the entries of a PatchFileList. SeparateUnlocatedEntries reads that name, so it must run
 * afterwards, or entries not yet looked for would be moved out as missing. The lookups by path and
 * component return the end iterator when nothing fits. ZeroArchivedFonts stands apart, as it
 * overwrites bytes inside an archive file on disk.
 */
#include "PatchTranslation/PatchTranslator.h"

#include <cstdarg>
#include <cstring>

#include "PatchTranslation/PatchCommands.h"
#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/String.h"
#include "Quorvane/Vakra/ArchiveHandle.h"
#include "Quorvane/Vakra/ZFile.h"
#include "ScriptModel/LocalizedText.h"
#include "ScriptModel/SymbolTables.h"
#include "ScriptModel/TextUtilities.h"

namespace STL = Quorvane::STL;

namespace {

constexpr const char* kFixedFonts[] = {"Fonts\\CJKBODY.TTF", "Fonts\\CJKHEAD.TTF", "Fonts\\CJKLINE.TTF",
                                       "Fonts\\CJKTHIN.TTF", "Fonts\\CJKTHINL.ttf"};

// Compares four characters at most, with case, so the component may be longer than a four-letter
// code. An empty code fits just an empty component; it does not mean "any component", as it does
// in LocateSourceFiles.
bool StartsWithCode(const char* component, const char* code) { return std::strncmp(component, code, 4) == 0; }

// The file-name part: after the last "\" or "/".
const char* FileNamePart(const char* path) {
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p) {
    // The last separator wins, so a path that ends in one gives an empty name. The result points
    // into the caller's string and lives no longer than that string.
    if (*p == '\\' || *p == '/') name = p + 1;
  }
  return name;
}

// Opens the name in the archive (every open archive when null); the handle or null.
System_Vakra::FileHandle* OpenInArchives(Quorvane::Vakra::Archive* archive, const STL::String& name) {
  // A handle returned from here belongs to the caller, who has to close it with ZFileCloseFile.
  System_Vakra::FileHandle* handle = nullptr;
  if (ZFileOpenFile(archive, name.c_str(), 0, &handle) == 0) return nullptr;
  return handle;
}

}  // namespace

namespace PatchScriptTranslator {

STL::String FormatText(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  STL::String text = VFormatText(format, arguments);
  va_end(arguments);
  return text;
}

STL::String FormatLocalizedText(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  STL::String text = VFormatLocalizedText(format, arguments);
  va_end(arguments);
  return text;
}

}  // namespace PatchScriptTranslator

// Phase 0 takes the entries marked as revert and any other phase takes the rest, so a whole list
// needs both. Entries already located are skipped, so a repeated call tries just those still open.
// A file that is not found is no error: its entry stays unlocated and the status is still ok.
InstallerStatus LocateSourceFiles(const char* component, const char* installPath, PatchFileList& list, int phase) {
  const bool anyComponent = component == nullptr || component[0] == '\0';
  for (auto& [key, entry] : list) {
    if (entry.located || entry.onDisk) continue;
    if (entry.revert != (phase == 0)) continue;
    if (!anyComponent && std::strcmp(entry.component, component) != 0) continue;

    System_Vakra::FileHandle* handle = nullptr;
    if (entry.container.empty()) {
      handle = OpenInArchives(nullptr, entry.listedPath);
    } else {
      // The source path is tried first, in all open archives. foundByContainerPath records that
      // this name, not listedPath, was the one that opened.
      handle = OpenInArchives(nullptr, ToBackslashes(entry.sourcePath));
      if (handle != nullptr) {
        entry.foundByContainerPath = true;
      } else {
        // Works on a copy, so the entry keeps its own text. Nothing is put between the two parts,
        // so installPath must end in a separator: "C:\Game\" and "Data/common.VKR/" give
        // "C:\Game\Data\common.VKR".
        STL::String container = entry.container;
        StripTrailingSeparators(container);
        const STL::String archiveName = ToBackslashes(STL::String(installPath ? installPath : "") + container);
        handle = OpenInArchives(Quorvane::Vakra::FindArchiveByName(archiveName.c_str()), entry.listedPath);
      }
    }
    if (handle == nullptr) continue;
    Quorvane::Vakra::Archive* holder = ZFileGetFileArchive(handle);
    const auto* name = static_cast<const char*>(holder != nullptr ? ZFileGetArchiveContext(holder) : nullptr);
    const auto size = static_cast<uint32_t>(ZFileGetArchiveStreamSize(handle));
    ZFileCloseFile(handle);
    // Only the game's own installed archives carry a pooled name; a patch archive does not.
    if (name == nullptr) continue;
    // The larger size is kept: 500 listed and 800 in the archive gives 800, and so does the
    // reverse.
    if (size > entry.size) entry.size = size;
    entry.located = true;
    entry.sourceArchive = name;
  }
  return InstallerStatus();
}

PatchFileList::iterator FindPatchEntry(PatchFileList& list, const STL::String& path, const char* component) {
  // The keys are in "/" form, so the path is converted before the search. One path can be listed
  // for several components, hence the walk through the range.
  const auto range = list.equal_range(ToForwardSlashes(path));
  for (auto it = range.first; it != range.second; ++it) {
    if (Quorvane::String::EqualNoCase(it->second.component, component)) return it;
  }
  return list.end();
}

void SeparateUnlocatedEntries(PatchFileList& list, PatchFileList& unlocated, ArchiveNameSet& names,
                              const char* component) {
  for (auto it = list.begin(); it != list.end();) {
    PatchFileEntry& entry = it->second;
    if (!StartsWithCode(entry.component, component) || entry.onDisk || entry.migrated) {
      ++it;
      continue;
    }
    if (entry.sourceArchive != nullptr) {
      names.insert(entry.sourceArchive);
      ++it;
      continue;
    }
    // it++ steps on before extract detaches the node, so the loop keeps a valid iterator. The node
    // itself moves to the other list.
    unlocated.insert(list.extract(it++));
  }
}

bool HasArchiveEntriesOfComponent(const PatchFileList& list, const char* component) {
  for (const auto& [key, entry] : list) {
    if (StartsWithCode(entry.component, component) && !entry.onDisk) return true;
  }
  return false;
}

HardDiskFileList::iterator FindHardDiskFile(HardDiskFileList& list, const STL::String& path, const char* component) {
  // Unlike in FindPatchEntry, the path is used as given and must already have the form of the
  // keys. A "base" entry serves any component, and the first fit in list order is taken, whichever
  // of the two tests it passes.
  const auto range = list.equal_range(path);
  for (auto it = range.first; it != range.second; ++it) {
    if (Quorvane::String::EqualNoCase(it->second.component, component) ||
        Quorvane::String::EqualNoCase(it->second.component, "base")) {
      return it;
    }
  }
  return list.end();
}

bool BuildProgressMessage(bool migrating, const char* extension, STL::String& lastExtension, const char* archivePath,
                          STL::String& message) {
  const char* safeExtension = extension ? extension : "";
  // A run of files with one extension gives one message; "WMO" after "wmo" is no change. When the
  // result is false, message is left untouched.
  if (Quorvane::String::EqualNoCase(safeExtension, lastExtension.c_str())) return false;
  lastExtension = safeExtension;
  STL::String upper = safeExtension;
  // "wmo" becomes the key MeaningOfExtensionWMO.
  STL::String key = "MeaningOfExtension" + ToUpper(upper);
  if (!GetInstallerLocalization().IsDefined(key.c_str())) key = "UnknownExtension";
  // Printed only when the localized text takes no arguments; the meaning itself is an argument.
  const STL::String meaning = FormatLocalizedWithText(("{" + key + "}").c_str(), "");
  STL::String text = ::FormatLocalizedText(migrating ? "{Migrating%sInto%s}" : "{Installing%sInto%s}", meaning.c_str(),
                                           FileNamePart(archivePath ? archivePath : ""));
  message = EscapeXML(text);
  return true;
}

STL::String BuildPatchLogTitle() {
  const PatchSettings& settings = GetPatchSettings();
  // The versions come from the patch; they are put in as text, never read as a format.
  const STL::String product = GetInstallerProductData().ExpandSymbols("{ProductName}");
  if (settings.toolsPatch) {
    return product + " Tools (<span class=\"ver\">" + settings.targetVersion + "</span>)";
  }
  return product + " (<span class=\"ver\">" + settings.sourceVersion + "</span> - <span class=\"ver\">" +
         settings.targetVersion + "</span>)";
}

bool IsTemporaryOrTrashName(const char* path) {
  const char* name = FileNamePart(path ? path : "");
  // Looking at the file name alone keeps a folder such as "Old.Trash" from marking the files in
  // it. The last dot decides, so "a.b.trash" counts.
  const char* dot = std::strrchr(name, '.');
  if (dot == nullptr) return false;
  return Quorvane::String::EqualNoCase(dot + 1, "Temporary") || Quorvane::String::EqualNoCase(dot + 1, "Trash");
}

bool ZeroArchivedFile(const char* archivePath, const char* name) {
  Quorvane::Vakra::Archive* archive = nullptr;
  if (!ZFileOpenArchive(archivePath, 0, 0, &archive) || archive == nullptr) return false;
  uint64_t offset = 0;
  uint64_t stored = 0;
  System_Vakra::FileHandle* handle = nullptr;
  // An entry of this archive only: a loose file of the same name is not the font.
  if (ZFileOpenFile(archive, name, 0, &handle) == 1 && handle != nullptr && ZFileGetFileArchive(handle) == archive) {
    offset = ZFileGetStoredOffset(handle);
    stored = ZFileGetStoredSize(handle);
  }
  // The archive is closed before the same file is opened for writing. Offset and size are plain
  // numbers and outlast both handles.
  ZFileCloseFile(handle);
  ZFileCloseArchive(archive);
  // Offset and size are still zero when the entry was not found, so that case ends here too.
  if (offset == 0 || stored == 0 || stored == UINT64_MAX) return false;

  Quorvane::File::StreamRecord* file = nullptr;
  if (!Quorvane::File::Open(archivePath, Quorvane::File::OpenWrite | Quorvane::File::OpenMustExist, &file)) return false;
  // The test below subtracts because offset + stored could wrap round. In a file of 1000 bytes, an
  // entry at 900 with 200 bytes fails, since 200 is more than the 100 left.
  Quorvane::File::FileInfo info{};
  // The entry's bytes must lie inside the file before anything is written over them.
  const bool inside = Quorvane::File::GetFileInfoForHandle(file, &info) && info.size >= 0 &&
                      offset <= static_cast<uint64_t>(info.size) && stored <= static_cast<uint64_t>(info.size) - offset;
  static const char kZeros[32768] = {};
  bool ok = inside;
  // 70000 stored bytes go out as pieces of 32768, 32768 and 4464. A failed write ends the loop,
  // and the pieces before it stay zeroed.
  for (uint64_t done = 0; ok && done < stored;) {
    const auto piece = static_cast<uint32_t>(stored - done < sizeof kZeros ? stored - done : sizeof kZeros);
    ok = Quorvane::File::WriteAtCount(file, kZeros, static_cast<int64_t>(offset + done), piece, 0);
    done += piece;
  }
  Quorvane::File::Close(file);
  return ok;
}

bool ZeroArchivedFonts(const char* archivePath) {
  // Stops at the first font that fails. Fonts before it are already zeroed, so false can mean a
  // partly changed archive.
  for (const char* font : kFixedFonts) {
    if (!ZeroArchivedFile(archivePath, font)) return false;
  }
  return true;
}
