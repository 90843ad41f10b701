// "Update patch.VKR archives": the new versions of files inside the game's archives, written per
// component code into its numbered patch archives: deletion markers, files carried over from older
// patch archives, files a patch carries whole, then files patched from their old version, grouped
// by the installed archive holding it. With patch splitting the first archive of a code takes only
// part of its files and the next numbered archives the rest.
#include <cstring>

#include "PatchTranslation/PatchTranslator.h"
#include "Quorvane/Sys/String.h"
#include "ScriptModel/TextUtilities.h"
#include "ScriptSections.h"

namespace STL = Quorvane::STL;
namespace PAN = ProductArchiveNames;

namespace {

// Process-wide, never reset: the split rule counts candidates from the start of the process.
int32_t gSplitCounter = 0;

void Merge(InstallerStatus& status, const InstallerStatus& line) { status.MergeWorse(line); }

// Four bytes are compared with case. The parsers fill the component with zeros after at most four
// characters, so an empty component matches no code.
bool BelongsTo(const PatchFileEntry& entry, const char* code) { return std::strncmp(entry.component, code, 4) == 0; }

// True when the entry is held back for a later archive: candidates 0-99 are held, 100-199
// written, 200-299 held, and so on.
bool HeldBySplit(bool split) {
  // Without splitting the counter stands still, so unsplit archives do not shift which later
  // candidates are held.
  if (!split) return false;
  const int32_t value = gSplitCounter++;
  return (value / 100) % 2 == 0;
}

struct Progress {
  STL::String lastExtension = "<none>";
  STL::String message;
};

// Writes the section and consumes the file list while doing so: each entry is erased from the
// context's list, or from the held list, as soon as its line is written. What remains afterwards
// was not written. The context is held by reference and must outlive the object.
class ArchiveUpdate {
 public:
  explicit ArchiveUpdate(PatchScriptContext& context)
      : c_(context), lines_(context.lines), list_(context.inputs.patchFiles) {}

  InstallerStatus Run() {
    Merge(status_, lines_.Write(""));
    Merge(status_, lines_.Write(SeparatorLine(4)));
    Merge(status_, lines_.Write("    <!-- Update patch.VKR archives -->"));
    Merge(status_, lines_.Write(SeparatorLine(4)));
    // The first empty code ends the loop, so the codes must fill the slots without a gap. Once the
    // list is empty no more codes are asked for.
    for (int slot = 0; slot < PAN::kLocaleSlots && !list_.empty() && c_.Code(slot)[0] != '\0'; ++slot) {
      if (!Code(c_.Code(slot))) return status_;
    }
    return status_;
  }

 private:
  STL::String Name(const STL::String& path) { return lines_.Value(ToBackslashes(path)); }

  void ProgressLine(Progress& progress, bool migrating, const STL::String& path, const char* archive,
                    const char* indent) {
    if (BuildProgressMessage(migrating, PathExtension(path).c_str(), progress.lastExtension, archive, progress.message)) {
      Merge(status_, lines_.Printf("%s<progress message=\"%s\" />", indent, progress.message.c_str()));
    }
  }

  // False when the section must stop.
  bool Code(const char* code) {
    const bool base = Quorvane::String::CompareNoCase(code, "base") == 0;
    const bool splitting = GetPatchSettings().allowPatchSplitting;
    // PatchIndex in the command file is stored one lower: "PatchIndex 3" gives 2 here, and the
    // archives of each code are numbered from 2 upwards again.
    int32_t number = c_.record.patchIndex;
    bool first = true;
    // Held across the archives of the code: what the split rule holds back goes into the next.
    PatchFileList held;
    // Each round writes one numbered archive. With splitting and a patch index of 2, archive 2
    // takes part of the files and archive 3 is written without the split rule, taking what was
    // held back.
    for (;;) {
      if (!HasArchiveEntriesOfComponent(list_, code) && !HasArchiveEntriesOfComponent(held, code)) break;
      const char* name = PAN::GetNumberedPatchArchiveName(base, number, code);
      // Running out of archive names ends this code without an error, and Run goes on with the
      // next one.
      if (name == nullptr || name[0] == '\0') break;
      const STL::String shown = lines_.Value(name);
      Merge(status_, lines_.Write(""));
      Merge(status_, lines_.Write(SeparatorLine(4, 38)));
      Merge(status_, lines_.Printf("    <!-- Write patches to %s -->", shown.c_str()));
      Merge(status_, lines_.Write(SeparatorLine(4, 38)));
      Merge(status_, lines_.Printf("    <repack_into type=\"vkr\" options=\"type_and_creator/K!vkKor!\" conflict=\"replace\" "
                                   "container=\"%s\">",
                                   shown.c_str()));
      // Removed entries go first and are not subject to the split rule. ArchivePatches does not
      // test for them, so they must have left the list before it runs.
      DeleteMarkers(code);
      if (status_.IsError()) return false;
      const bool split = splitting && first;
      MigratedFiles(code, name, split);
      if (status_.IsError()) return false;
      Merge(status_, lines_.Write("     <!-- ========== apply patches ========== -->"));
      ArchiveNameSet sources;
      // Has to run before the two writers that follow: CopyPatches takes its entries from held,
      // ArchivePatches its groups from sources. Entries that an earlier archive left in held are
      // still there and get their turn now.
      SeparateUnlocatedEntries(list_, held, sources, code);
      CopyPatches(held, code, name, split);
      if (status_.IsError()) return false;
      ArchivePatches(sources, code, name, split);
      if (status_.IsError()) return false;
      Merge(status_, lines_.Write("    </repack_into>"));
      ++number;
      first = false;
      // Nothing can be held any more once an archive was written without splitting.
      if (!split && !HasArchiveEntriesOfComponent(list_, code)) break;
    }
    return true;
  }

  void DeleteMarkers(const char* code) {
    Merge(status_, lines_.Write("     <!-- write delete markers -->"));
    for (auto it = list_.begin(); it != list_.end();) {
      if (!it->second.removed || !BelongsTo(it->second, code)) {
        ++it;
        continue;
      }
      Merge(status_, lines_.Printf("     <repack type=\"deletemarker\" to=\"%s\" size=\"0\" />", Name(it->first).c_str()));
      it = list_.erase(it);
    }
  }

  // Every pass over the list serves one source archive, the first one not visited yet, so that its
  // files share one archive element. With sources A, B, A, C the passes write both A files, then
  // B, then C, and a fourth pass finds nothing and ends the loop.
  void MigratedFiles(const char* code, const char* archive, bool split) {
    Merge(status_, lines_.Write("     <!-- migrate previous files -->"));
    Progress progress;
    STL::Set<STL::String> visited;
    for (;;) {
      const char* current = nullptr;
      for (auto it = list_.begin(); it != list_.end();) {
        PatchFileEntry& entry = it->second;
        if (!entry.migrated || !BelongsTo(entry, code)) {
          ++it;
          continue;
        }
        // Entries without a source archive count as having an empty name and so form a group of
        // their own.
        const STL::String source = entry.sourceArchive != nullptr ? entry.sourceArchive : "";
        if (current == nullptr) {
          if (visited.count(source) != 0) {
            ++it;
            continue;
          }
          // This points at the name instead of copying it and is still read after the entry has
          // been erased, so the name must not be owned by the entry.
          current = entry.sourceArchive != nullptr ? entry.sourceArchive : "";
          visited.insert(source);
          // The element is opened before the split rule is asked. A group whose entries are all
          // held back is therefore written as an empty element, and its files wait in the list for
          // the next archive.
          Merge(status_, lines_.Printf("     <archive origin=\"target\" channel=\"0\" path=\"%s\">",
                                       lines_.Value(source).c_str()));
        } else if (source != current) {
          ++it;
          continue;
        }
        // Asked only for entries of the current group, so each migrated file is counted once per
        // archive.
        if (HeldBySplit(split)) {
          ++it;
          continue;
        }
        ProgressLine(progress, true, it->first, archive, "     ");
        Merge(status_, lines_.Printf("      <repack type=\"vkrcopy\" input0=\"%s\" size=\"%u?\" />", Name(it->first).c_str(),
                                     entry.size));
        it = list_.erase(it);
      }
      if (current == nullptr) break;
      Merge(status_, lines_.Write("     </archive>"));
    }
  }

  // Copy patches need no old file, so they are not grouped by source archive. They are taken from
  // held, not from the main list, and what the split rule keeps back stays in held for the next
  // archive.
  void CopyPatches(PatchFileList& held, const char* code, const char* archive, bool split) {
    Merge(status_, lines_.Write("     <!-- apply copypatches -->"));
    Progress progress;
    for (auto it = held.begin(); it != held.end();) {
      PatchFileEntry& entry = it->second;
      // The split rule must stay last in this condition: it advances the counter, which has to
      // move only for entries that could be written here.
      if (!BelongsTo(entry, code) || entry.onDisk || HeldBySplit(split)) {
        ++it;
        continue;
      }
      ProgressLine(progress, false, it->first, archive, "     ");
      Merge(status_, lines_.Printf("     <repack type=\"copypatch\" input0_channel1=\"%s\" to=\"%s\" size=\"%u?\" />",
                                   Name(entry.patchFile).c_str(), Name(it->first).c_str(), entry.size));
      it = held.erase(it);
    }
  }

  // Walks the list once for each source archive and writes the files whose old version lies in it.
  void ArchivePatches(const ArchiveNameSet& sources, const char* code, const char* archive, bool split) {
    if (sources.empty()) return;
    Progress progress;
    bool anyWritten = false;
    static const char* const kViewArchives[] = {"Versions\\Base$\\Patch.VS2Archive", "Versions\\Base$\\Patch-2.VS2Archive",
                                                "Versions\\Base$\\Patch-3.VS2Archive",
                                                "Versions\\Base$\\Patch-4.VS2Archive"};
    for (const STL::String& source : sources) {
      bool opened = false;
      STL::String view;
      for (auto it = list_.begin(); it != list_.end();) {
        PatchFileEntry& entry = it->second;
        if (!BelongsTo(entry, code) || entry.onDisk || entry.migrated) {
          ++it;
          continue;
        }
        // Asked before the source is compared, so an entry is counted in each source's pass until
        // it is written: one belonging to the second source is counted in the first pass as well.
        // Moving this call below the comparison would change which files are held.
        const bool heldBack = HeldBySplit(split);
        if (entry.sourceArchive == nullptr || source != entry.sourceArchive || heldBack) {
          ++it;
          continue;
        }
        // Opened only at the first file really written, so a source whose files are all held
        // leaves no empty element. The container of that first file decides the view for the whole
        // group.
        if (!opened) {
          opened = true;
          if (!entry.container.empty() && c_.record.patchIndex > 0) {
            view = " view=\"" + lines_.Value(entry.container) + "\"";
          }
          const STL::String shown = lines_.Value(source);
          Merge(status_, lines_.Printf("     <!-- apply patches to data from %s -->", shown.c_str()));
          Merge(status_, lines_.Printf("     <archive origin=\"target\" channel=\"0\" path=\"%s\">", shown.c_str()));
          if (!view.empty()) {
            // These elements are nested inside the source's element. Their number must match the
            // four extra closing tags written after the group.
            for (const char* viewed : kViewArchives) {
              Merge(status_, lines_.Printf("     <archive origin=\"target\" channel=\"0\" path=\"%s\"%s optional=\"1\">",
                                           lines_.Value(viewed).c_str(), view.c_str()));
            }
          }
        }
        ProgressLine(progress, false, it->first, archive, "      ");
        // The old file is named the way it was found. For "Interface/a.txt" with the container
        // "Data" the source path is "Data/Interface/a.txt", while the listed path lacks the
        // container.
        const STL::String& old = entry.foundByContainerPath ? entry.sourcePath : entry.listedPath;
        Merge(status_, lines_.Printf("      <repack type=\"patch\" input0=\"%s\" input1=\"%s\" to=\"%s\" size=\"%u?\" />",
                                     Name(old).c_str(), Name(entry.patchFile).c_str(), Name(it->first).c_str(), entry.size));
        anyWritten = true;
        it = list_.erase(it);
      }
      if (anyWritten && status_.IsError()) return;
      if (opened) {
        Merge(status_, lines_.Write("     </archive>"));
        if (!view.empty()) {
          for (int i = 0; i < 4; ++i) Merge(status_, lines_.Write("     </archive>"));
        }
      }
    }
  }

  PatchScriptContext& c_;
  ScriptLines& lines_;
  PatchFileList& list_;
  InstallerStatus status_;
};

}  // namespace

InstallerStatus WritePatchArchiveUpdateSection(PatchScriptContext& context) { return ArchiveUpdate(context).Run(); }
