/*
 * Narrows the installed components to those a patch touches, then finds where their old files lie.
 * LocateSourcesForComponent looks files up in two passes, first with the base archives open and
 * then with the numbered patch archives as well, and finally adds unlisted files of the newest
 * numbered archives to the list. An archive's context holds its pooled name, which becomes the
 * source of the entries taken from it. The codes are cached, so they must be released before a run
 * with another list.
 */
#include "InstalledComponents.h"

#include <cstring>
#include <memory>

#include "ArchiveNamePool.h"
#include "PatchTranslation/PatchTranslator.h"
#include "Quorvane/Vakra/ZFile.h"
#include "Repack/VKRArchive.h"
#include "Repack/VKREnumerator.h"
#include "Repack/VKRFile.h"
#include "ScriptModel/LocalizedText.h"
#include "ScriptModel/TextUtilities.h"

namespace STL = Quorvane::STL;
namespace PAN = ProductArchiveNames;

namespace {

// The generation's cache: empty until the first GetInstalledComponentCodes after a release.
std::unique_ptr<InstalledComponentCodes>& CodesCache() {
  static std::unique_ptr<InstalledComponentCodes> cache;
  return cache;
}

bool InGeneration(int32_t generation, int32_t first, int32_t last) { return first <= generation && generation <= last; }

// Opens the installed archive and tags it with its pooled name; the open's status.
InstallerStatus OpenInstalled(VKRArchive& archive, const char* installPath, const STL::String& name, int32_t priority) {
  const STL::String path = STL::String(installPath) + name;
  InstallerStatus status = archive.Open(path.c_str(), priority, 0);
  if (status.level <= InstallerStatus::kWarning && archive.IsOpen()) {
    // The context is a bare pointer, so it gets the pooled text; name.c_str() would dangle once
    // the caller's string is gone.
    ZFileSetArchiveContext(archive.Get(), const_cast<char*>(ArchiveNamePool::Intern(name.c_str())));
  }
  return status;
}

// An opened numbered patch archive, with takeOver set when its unlisted files are to join the
// patch list.
struct NumberedSlot {
  VKRArchive archive;
  bool takeOver = false;
};

}  // namespace

// The codes keep their installed order but are packed to the front. With base, enUS and deDE
// installed and a list that touches only deDE, slot 0 holds deDE and the rest stay empty. Even
// "base" is dropped when no entry belongs to it. After an error all slots are empty.
void ComputeInstalledComponentCodes(InstalledComponentCodes& result, const char* installPath, const PatchFileList& list) {
  std::memset(result.codes, 0, sizeof result.codes);
  char installed[PAN::kLocaleListBytes];
  result.status.MergeWorse(PAN::FindInstalledLocales(installPath, installed));
  if (result.status.IsError()) return;
  STL::Set<STL::String> touched;
  for (const auto& [key, entry] : list) touched.insert(entry.component);
  const bool everyComponent = GetPatchSettings().toolsPatch;
  int used = 0;
  for (int slot = 0; slot < PAN::kLocaleSlots; ++slot) {
    const char* code = installed + slot * PAN::kLocaleSlotBytes;
    if (code[0] == '\0') break;
    if (!everyComponent && touched.count(code) == 0) continue;
    std::memcpy(result.codes + used++ * PAN::kLocaleSlotBytes, code, PAN::kLocaleSlotBytes);
  }
}

// Once the cache is filled, installPath and list are ignored, and a failed detection is kept and
// returned again like a good one. The buffer must hold all 65 bytes.
InstallerStatus GetInstalledComponentCodes(char* codes, const char* installPath, const PatchFileList& list) {
  std::unique_ptr<InstalledComponentCodes>& cache = CodesCache();
  if (!cache) {
    cache = std::make_unique<InstalledComponentCodes>();
    ComputeInstalledComponentCodes(*cache, installPath, list);
  }
  std::memcpy(codes, cache->codes, sizeof cache->codes);
  return cache->status;
}

void ReleaseInstalledComponentCodes() { CodesCache().reset(); }

InstallerStatus LocateComponentSources(const char* installPath, PatchFileList& list, const PatchCommandRecord& record) {
  char codes[PAN::kLocaleListBytes];
  InstallerStatus status = GetInstalledComponentCodes(codes, installPath, list);
  if (status.IsError()) return status;
  for (int slot = 0; slot < PAN::kLocaleSlots; ++slot) {
    const char* code = codes + slot * PAN::kLocaleSlotBytes;
    if (code[0] == '\0') break;
    // The first component that fails ends the loop, and its error is already in status.
    if (LocateSourcesForComponent(status, code, installPath, list, record).IsError()) break;
  }
  return status;
}

// Returns the status it was given, so the caller can test the merged result directly. The opened
// archives are held in local vectors through the whole function, because the lookups and the final
// enumeration need them open.
InstallerStatus& LocateSourcesForComponent(InstallerStatus& status, const char* code, const char* installPath,
                                           PatchFileList& list, const PatchCommandRecord& record) {
  const int32_t generation = PAN::GetInstalledDataGeneration(installPath);
  const PAN::BaseArchive* bases = PAN::GetBaseArchiveList();
  const int baseCount = PAN::GetBaseArchiveCount();
  // Declared before any archive opens, so that every path out closes them.
  STL::Vector<std::unique_ptr<VKRArchive>> baseArchives;
  STL::Vector<std::unique_ptr<NumberedSlot>> numbered;

  for (int j = 0; j < baseCount; ++j) {
    const PAN::BaseArchive& base = bases[j];
    if (!InGeneration(generation, base.firstGeneration, base.lastGeneration)) continue;
    if (!PAN::IsArchiveOfComponent(base.locale, base.service, code)) continue;
    const STL::String name = PAN::SubstituteLocale(base.namePattern, code);
    // Runs on the path before the archive is opened here, so the handle below sees the file as the
    // repair left it.
    if (GetPatchSettings().fixFonts && base.fonts) ZeroArchivedFonts((STL::String(installPath) + name).c_str());
    auto archive = std::make_unique<VKRArchive>();
    // With 35 rows the base archives take priorities 10000 to 10034, which stay below the 20000
    // and up of the numbered patches.
    if (OpenInstalled(*archive, installPath, name, 10000 + j).level <= InstallerStatus::kWarning) {
      // An optional archive that does not open is left out, and its open status is not merged.
      baseArchives.push_back(std::move(archive));
    } else if (base.required) {
      // The message shows only the file name: "Data\common.VKR" becomes "common.VKR".
      const size_t separator = name.find_last_of("\\/");
      const STL::String fileName = separator == STL::String::npos ? name : name.substr(separator + 1);
      status.MergeWorse(InstallerStatus(
          InstallerStatus::kError, FormatLocalizedText("{CouldntOpenFile%s} {ContactTechSupport}", fileName.c_str()),
          Action(Action::kFileError, "")));
      return status;
    }
  }

  if (status.MergeWorse(LocateSourceFiles(code, installPath, list, 0)).IsError()) return status;
  // A universal patch stops after the base pass: numbered archives are neither searched nor taken
  // over.
  if (record.universal) return status;

  const PAN::NumberedPatch* table = PAN::GetNumberedPatchTable();
  for (int i = 0; i < PAN::GetNumberedPatchTableSize(); ++i) {
    const PAN::NumberedPatch& patch = table[i];
    if (!InGeneration(generation, patch.firstGeneration, patch.lastGeneration)) continue;
    if (!PAN::IsArchiveOfComponent(patch.locale, patch.service, code)) continue;
    const auto open = [&](const STL::String& name, bool takeOver) {
      auto slot = std::make_unique<NumberedSlot>();
      // Gaps in the numbering are normal, so an archive that does not open is skipped without
      // touching status.
      if (OpenInstalled(slot->archive, installPath, name, 20000 + i).level > InstallerStatus::kWarning) return;
      slot->takeOver = takeOver;
      numbered.push_back(std::move(slot));
    };
    // The plain name counts as number 1. With patchIndex 0 it and all numbers are taken over; with
    // patchIndex 2 the plain archive and number 2 are only searched, while 3 to 9 are taken over.
    open(PAN::SubstituteLocale(patch.plainName, code), record.patchIndex == 0);
    if (patch.numberedName == nullptr || patch.numberedName[0] == '\0') continue;
    const STL::String pattern = PAN::SubstituteLocale(patch.numberedName, code);
    for (int number = 2; number <= PAN::GetHighestPatchNumber(); ++number) {
      open(FormatText(pattern.c_str(), number), number >= record.patchIndex + 1);
    }
  }

  if (status.MergeWorse(LocateSourceFiles(code, installPath, list, 1)).IsError()) return status;

  // Within a table row the numbers rise, so the archives to take over lie at the end. Walking
  // backwards visits the newest first, and the walk stops at the first one that is only searched.
  for (auto slot = numbered.rbegin(); slot != numbered.rend() && (*slot)->takeOver; ++slot) {
    Quorvane::Vakra::Archive* archive = (*slot)->archive.Get();
    const auto* pooled = static_cast<const char*>(ZFileGetArchiveContext(archive));
    VKREnumerator names;
    if (status.MergeWorse(names.Open(archive, "", 11)).IsError()) return status;
    for (;;) {
      STL::String name;
      bool marker = false;
      if (status.MergeWorse(names.Enumerate(name, marker)).IsError()) return status;
      if (name.empty()) break;
      // Skips files the patch itself lists and also those added from a newer archive in this loop.
      // If numbers 4 and 5 both hold a file, the copy in 5 wins, and a deletion marker in 5 hides
      // the file in 4.
      if (FindPatchEntry(list, name, code) != list.end()) continue;
      if (marker) {
        list.emplace(ToForwardSlashes(name), MakeRemovalEntry(code));
        continue;
      }
      VKRFile file;
      if (status.MergeWorse(file.OpenFromArchive(name.c_str(), archive)).IsError()) return status;
      uint32_t size = 0;
      file.GetFileSize(size);
      PatchFileEntry entry;
      entry.sourceArchive = pooled;
      std::memcpy(entry.component, code, 4);
      // The source is the archive just read, so the entry is complete without another lookup pass.
      entry.located = true;
      entry.migrated = true;
      entry.size = size;
      list.emplace(ToForwardSlashes(name), std::move(entry));
    }
  }
  return status;
}
