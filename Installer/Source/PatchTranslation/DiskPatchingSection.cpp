// "Patching to files on disk": the loose files of the game patched in place, from the copy in a
// locale's backup archive, from the copy on disk, from nothing (a patch that carries the whole
// file) or from the locale's base archive. On the way it prepares what the backup archives are
// rebuilt from: a ready line per patched file and locale, and per locale the unchanged files of
// the old backup archive that are carried over.
#include <cstring>

#include "BackupArchiveListing.h"
#include "PatchTranslation/PatchTranslator.h"
#include "Quorvane/Sys/File.h"
#include "ScriptModel/TextUtilities.h"
#include "ScriptSections.h"

namespace STL = Quorvane::STL;
namespace PAN = ProductArchiveNames;

namespace {

void Merge(InstallerStatus& status, const InstallerStatus& line) { status.MergeWorse(line); }

// A base entry belongs to every locale, so a loop over the slots meets it again each time until it
// is erased.
bool BelongsTo(const PatchFileEntry& entry, const char* code) {
  return SameCode(entry.component, "base") || SameCode(entry.component, code);
}

bool IsBase(const PatchFileEntry& entry) { return SameCode(entry.component, "base"); }

// A file patched with runOnce set is marked so that uninstall skips it.
const char* SkipAttribute(bool runOnce) { return runOnce ? " uninstall=\"skip\"" : ""; }

// Works through the patch list in passes: backup archives, disk, copy patches, base archives. Each
// pass erases the entries it has dealt with, so a later one sees only what is left, and the order
// of the passes decides which source an entry is patched from. Along the way the passes fill
// rebuild_, which the backup rebuild section reads afterwards.
class DiskPatching {
 public:
  explicit DiskPatching(PatchScriptContext& context)
      : c_(context),
        lines_(context.lines),
        list_(context.inputs.patchFiles),
        settings_(GetPatchSettings()),
        rebuild_(context.rebuild) {}

  InstallerStatus Run() {
    Opening();
    if (!settings_.ignoreBackupVkr) FromBackupArchives();
    if (status_.IsError()) return status_;
    // For a universal record this pass is left out, and the entries it would have taken stay in
    // the list for the passes below.
    if (!c_.record.universal) FromDisk();
    if (status_.IsError()) return status_;
    // The first test looks for entries that are not reverts, the second for reverts, which the two
    // earlier passes leave alone.
    if (AnyRemaining(false)) CopyPatches();
    if (AnyRemaining(true) && !FromBaseArchives()) return status_;
    Merge(status_, lines_.Write("   </target>"));
    return status_;
  }

 private:
  // Such an entry has no folder to be written to, so no destination may be built for it; callers
  // test this before calling Destination.
  bool NoUninstallFolder(const PatchFileEntry& entry) const {
    return entry.inUninstallFolder && c_.uninstallFolder.empty();
  }
  // The range is tested before Code is asked, so the last slot never reads past the table. Base
  // entries are kept in the list while this is true.
  bool NextSlotUsed(int slot) const { return slot + 1 < PAN::kLocaleSlots && c_.Code(slot + 1)[0] != '\0'; }

  // The patched file's place: in the uninstall-data folder or the game folder.
  STL::String Destination(const STL::String& target, const PatchFileEntry& entry) {
    return entry.inUninstallFolder ? c_.UninstallPath(target, kHardDiskListName, status_)
                                   : c_.GamePath(target, kHardDiskListName, status_);
  }
  STL::String Name(const STL::String& path) { return lines_.Value(ToBackslashes(path)); }

  // The address is dropped before the entry is destroyed, otherwise writtenBase_ would hold a
  // dangling pointer. The iterator moves to the next entry, so callers must not advance it again,
  // nor use their reference to the entry afterwards.
  void Erase(PatchFileList::iterator& it) {
    writtenBase_.erase(&it->second);
    it = list_.erase(it);
  }

  void Opening() {
    Merge(status_, lines_.Write(""));
    Merge(status_, lines_.Write(SeparatorLine(3)));
    Merge(status_, lines_.Write("   <!-- Patching to files on disk -->"));
    Merge(status_, lines_.Write(SeparatorLine(3)));
    Merge(status_, lines_.Write("   <target location=\"root\">"));
  }

  // A bare repack line for the backup rebuild; the enclosing repack_into is opened later by
  // WriteBackupRebuildSection, so the destination is a name inside the archive and not a disk
  // path.
  STL::String PatchLine(const char* indent, const PatchFileEntry& entry, const STL::String& input0,
                        const STL::String& to, uint32_t size) {
    return lines_.Format("%s%s<repack type=\"patch\" input0=\"%s\" input1=\"%s\" to=\"%s\" size=\"%u?\" />%s", indent,
                         NonfatalOpen(entry.optional), input0.c_str(), Name(entry.patchFile).c_str(), to.c_str(), size,
                         NonfatalClose(entry.optional));
  }

  // The code is that of the slot being worked on, not the entry's component. A base entry can
  // therefore be queued once for each locale, each time under that locale's code.
  void Queue(BackupRebuildQueue& queue, const char* code, const PatchFileEntry& entry, STL::String line) {
    BackupRebuildLine made;
    CopyCode(made.code, code);
    made.progressName = lines_.Value(entry.patchFile);
    made.line = std::move(line);
    queue.push_back(std::move(made));
  }

  // Starts the locale's map of files to carry over unchanged. It is filled before any patch is
  // handled, and the passes then take names out as they queue patched versions.
  void FillCopyMap(int slot, const char* code) {
    const BackupArchiveListing& listing = GetBackupArchiveListing();
    const auto listed = listing.find(code);
    if (listed == listing.end()) return;
    for (const auto& [name, disk] : c_.inputs.hardDiskFiles) {
      if (!(SameCode(disk.component, "base") || SameCode(disk.component, code)) || !disk.inBackup) continue;
      // The inBackup mark alone is not enough for a base file, because another locale's archive
      // may have set it. If only the first locale's backup holds the file, the second locale's
      // listing lacks it and no copy line is made.
      if (listed->second.count(name) == 0) continue;
      BackupRebuildLine line;
      CopyCode(line.code, code);
      line.line = lines_.Format("      <repack type=\"vkrcopy\" input0=\"%s\" size=\"%u\" />", Name(name).c_str(),
                                disk.backupSize);
      rebuild_.copyMaps[slot].emplace(name, std::move(line));
    }
  }

  void FromBackupArchives() {
    bool baseHandled = false;
    for (int slot = 0; slot < PAN::kLocaleSlots && c_.Code(slot)[0] != '\0'; ++slot) {
      const char* code = c_.Code(slot);
      if (!PAN::IsLocaleCode(code)) continue;
      const STL::String backupPath = c_.installPath + PAN::GetBackupArchiveName(code);
      // Skipped before baseHandled is set, so a locale without a backup does not count as having
      // written the base files.
      if (c_.inputs.backupFound[slot] == 0) continue;
      FillCopyMap(slot, code);
      for (auto it = list_.begin(); it != list_.end();) {
        PatchFileEntry& entry = it->second;
        // Reverts, entries not on disk and those without an uninstall folder stay in the list
        // untouched.
        if (!BelongsTo(entry, code) || !entry.onDisk || entry.revert || NoUninstallFolder(entry)) {
          ++it;
          continue;
        }
        const auto disk = FindHardDiskFile(c_.inputs.hardDiskFiles, it->first, code);
        // Not in this backup, so the entry is left for another locale or a later pass.
        if (disk == c_.inputs.hardDiskFiles.end() || !disk->second.inBackup) {
          ++it;
          continue;
        }
        // The larger of the old and new sizes is given: an old file of 500 bytes patched to 300 is
        // announced as 500, one of 300 patched to 500 also as 500.
        const uint32_t size = disk->second.backupSize > entry.size ? disk->second.backupSize : entry.size;
        // Once a locale has been handled, a base entry adds no further disk work, only a line for
        // the rebuild.
        if (!(IsBase(entry) && baseHandled)) {
          DiskPatchItem item;
          item.source = entry.sourcePath;
          item.patch = entry.patchFile;
          item.destination = Destination(it->first, entry);
          item.size = size;
          item.optional = entry.optional;
          item.skipUninstall = entry.runOnce;
          c_.work.push_back(std::move(item));
        }
        Queue(rebuild_.backupSourced, code, entry,
              PatchLine("      ", entry, Name(entry.sourcePath), Name(it->first), size));
        // When the patch keeps the file's name, the patched version takes the place of the
        // unchanged copy, so the copy line goes.
        if (it->first == entry.sourcePath) rebuild_.copyMaps[slot].erase(it->first);
        if (IsBase(entry) && NextSlotUsed(slot)) {
          // Later locales rebuild their backups with it too; it is written to disk only once.
          writtenBase_.insert(&entry);
          ++it;
        } else {
          Erase(it);
        }
      }
      baseHandled = true;
      // Work is collected first so that an archive element is opened only when it will have
      // content. The rebuild lines queued above stand either way.
      if (c_.work.empty()) continue;
      Merge(status_, lines_.Printf("    <!-- patching HD files with backup-%s.VKR -->", lines_.Value(code).c_str()));
      Merge(status_, lines_.Printf("    <archive origin=\"root\" channel=\"0\" path=\"%s\">", lines_.Value(backupPath).c_str()));
      for (const DiskPatchItem& item : c_.work) {
        Merge(status_, lines_.Printf("     %s<repack_into type=\"file\" conflict=\"replace\"%s><repack type=\"patch\" "
                                     "input0=\"%s\" input1=\"%s\" to=\"%s\" size=\"%u?\" /></repack_into>%s",
                                     NonfatalOpen(item.optional), SkipAttribute(item.skipUninstall),
                                     Name(item.source).c_str(), Name(item.patch).c_str(),
                                     lines_.Value(item.destination).c_str(), item.size, NonfatalClose(item.optional)));
      }
      Merge(status_, lines_.Write("    </archive>"));
      // The list belongs to the shared context; left filled, it would be written again under the
      // next locale's archive.
      c_.work.clear();
    }
    // A base file a later locale's backup did not hold is still written only once.
    for (auto it = list_.begin(); it != list_.end();) {
      // These were kept for later slots but already written; still in the list, they would be
      // patched again from disk by FromDisk.
      if (writtenBase_.count(&it->second) != 0) {
        Erase(it);
      } else {
        ++it;
      }
    }
  }

  // Codes are not tested with IsLocaleCode here, so a slot with another code is worked too. Base
  // entries are handled in the first slot and erased there, so no flag is needed to write them
  // once.
  void FromDisk() {
    for (int slot = 0; slot < PAN::kLocaleSlots && c_.Code(slot)[0] != '\0'; ++slot) {
      const char* code = c_.Code(slot);
      Merge(status_, lines_.Printf("    <!-- patching HD files for %s from the hard drive -->", lines_.Value(code).c_str()));
      for (auto it = list_.begin(); it != list_.end();) {
        PatchFileEntry& entry = it->second;
        if (!BelongsTo(entry, code) || !entry.onDisk || entry.revert) {
          ++it;
          continue;
        }
        // The backup pass left these in the list; here they are dropped without a line, as they
        // have no destination.
        if (NoUninstallFolder(entry)) {
          Erase(it);
          continue;
        }
        // The old file is read from disk, so the source needs a full destination path as well; the
        // archive passes use sourcePath as a name inside the archive.
        const STL::String source = Destination(entry.sourcePath, entry);
        const STL::String target = Destination(it->first, entry);
        Merge(status_, lines_.Printf("    %s<repack_into type=\"file\" conflict=\"replace\"%s><repack type=\"patch\" "
                                     "input0=\"%s\" input1=\"%s\" to=\"%s\" size=\"%u?\" /></repack_into>%s",
                                     NonfatalOpen(entry.optional), SkipAttribute(entry.runOnce),
                                     lines_.Value(source).c_str(), Name(entry.patchFile).c_str(),
                                     lines_.Value(target).c_str(), entry.size, NonfatalClose(entry.optional)));
        if (!settings_.ignoreBackupVkr && !entry.noBackup) {
          Queue(rebuild_.diskSourced, code, entry,
                PatchLine("     ", entry, lines_.Value(source), Name(it->first), entry.size));
          // A locale's patched file replaces the copy in its own backup only. A line queued under
          // "base" goes into each locale's rebuild, so the unchanged copy must leave all the maps,
          // or the old and new versions would both be packed.
          if (PAN::IsLocaleCode(code)) {
            rebuild_.copyMaps[slot].erase(it->first);
          } else {
            for (BackupCopyMap& map : rebuild_.copyMaps) map.erase(it->first);
          }
        }
        Erase(it);
      }
    }
  }

  // Entries that are not on disk do not count: they can stay in the list without causing a further
  // pass.
  bool AnyRemaining(bool revert) const {
    for (const auto& [key, entry] : list_) {
      if (entry.onDisk && entry.revert == revert) return true;
    }
    return false;
  }

  bool OfListedCode(const PatchFileEntry& entry) const {
    for (int slot = 0; slot < PAN::kLocaleSlots && c_.Code(slot)[0] != '\0'; ++slot) {
      // Unlike BelongsTo, this makes no exception for base entries: one passes only if a slot
      // itself holds that code.
      if (std::strncmp(entry.component, c_.Code(slot), 4) == 0) return true;
    }
    return false;
  }

  // Handles files whose patch carries the whole content: the patch is the only input and no old
  // file is named. Entries with a source archive are kept, because they need old data to patch
  // from.
  void CopyPatches() {
    Merge(status_, lines_.Write("    <!-- copy patching HD files -->"));
    Merge(status_, lines_.Write("\t  <repack_into type=\"file\" conflict=\"replace\">"));
    for (auto it = list_.begin(); it != list_.end();) {
      PatchFileEntry& entry = it->second;
      if (!OfListedCode(entry) || !entry.onDisk || entry.revert || entry.sourceArchive != nullptr) {
        ++it;
        continue;
      }
      // Without an uninstall folder no line is written, but the entry is still erased below.
      if (!NoUninstallFolder(entry)) {
        const STL::String target = Destination(it->first, entry);
        Merge(status_, lines_.Printf("\t\t\t<repack type=\"copypatch\" input0_channel1=\"%s\" to=\"%s\" size=\"%u?\" />",
                                     Name(entry.patchFile).c_str(), lines_.Value(target).c_str(), entry.size));
      }
      Erase(it);
    }
    Merge(status_, lines_.Write("\t  </repack_into>"));
  }

  // False when a locale's base archive is missing: the section ends with that error alone.
  bool FromBaseArchives() {
    bool baseHandled = false;
    for (int slot = 0; slot < PAN::kLocaleSlots && c_.Code(slot)[0] != '\0'; ++slot) {
      const char* code = c_.Code(slot);
      if (!PAN::IsLocaleCode(code)) continue;
      const STL::String baseName = PAN::GetBaseLocaleArchiveName(code);
      const STL::String basePath = c_.installPath + baseName;
      if (!Quorvane::File::IsPlainFile(ToForwardSlashes(basePath).c_str())) {
        status_ = InstallerStatus(InstallerStatus::kError,
                                  PatchScriptTranslator::FormatLocalizedText("{File%sNotFound} {ContactTechSupport}",
                                                                             baseName.c_str()),
                                  Action(Action::kFileError, ""));
        return false;
      }
      Merge(status_, lines_.Write("    <!-- patching HD files from base.VKR -->"));
      Merge(status_, lines_.Printf("    <archive origin=\"root\" channel=\"0\" path=\"%s\">", lines_.Value(basePath).c_str()));
      for (auto it = list_.begin(); it != list_.end();) {
        PatchFileEntry& entry = it->second;
        // Reverts are not singled out: any on-disk entry the earlier passes left, such as one with
        // a source archive, is written here too.
        if (!BelongsTo(entry, code) || !entry.onDisk) {
          ++it;
          continue;
        }
        if (!NoUninstallFolder(entry)) {
          // Base files are written to disk from the first locale's archive only; later locales
          // just queue them for their backups.
          if (!(IsBase(entry) && baseHandled)) {
            Merge(status_, lines_.Printf("     %s<repack_into type=\"file\" conflict=\"replace\"%s><repack type=\"patch\" "
                                         "input0=\"%s\" input1=\"%s\" to=\"%s\" size=\"%u?\" /></repack_into>%s",
                                         NonfatalOpen(entry.optional), SkipAttribute(entry.runOnce),
                                         Name(entry.sourcePath).c_str(), Name(entry.patchFile).c_str(),
                                         lines_.Value(Destination(it->first, entry)).c_str(), entry.size,
                                         NonfatalClose(entry.optional)));
          }
          if (!settings_.ignoreBackupVkr) {
            Queue(rebuild_.baseSourced, code, entry,
                  PatchLine("     ", entry, Name(entry.sourcePath), Name(it->first), entry.size));
            // The patched version is now queued for this backup, so the unchanged copy must not be
            // packed beside it.
            rebuild_.copyMaps[slot].erase(it->first);
          }
        }
        // With locales in slots 0 to 2, a base entry is written at slot 0, queued for the rebuild
        // at 0, 1 and 2, and erased at 2. Erasing it sooner would leave the later backups without
        // the patched file.
        if (IsBase(entry) && NextSlotUsed(slot)) {
          ++it;
        } else {
          Erase(it);
        }
      }
      Merge(status_, lines_.Write("    </archive>"));
      baseHandled = true;
    }
    return true;
  }

  PatchScriptContext& c_;
  ScriptLines& lines_;
  PatchFileList& list_;
  const PatchSettings& settings_;
  BackupRebuildMaterial& rebuild_;
  // The worst status so far, shared by all passes; Run tests it between passes and stops on an
  // error.
  InstallerStatus status_;
  // Base entries written from a backup archive and kept for the later locales' rebuilds.
  STL::Set<const PatchFileEntry*> writtenBase_;
};

}  // namespace

// The patch list is consumed on the way: entries handled here are gone from the context's inputs
// afterwards.
InstallerStatus WriteDiskPatchingSection(PatchScriptContext& context) { return DiskPatching(context).Run(); }
