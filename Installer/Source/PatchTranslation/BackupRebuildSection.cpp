// "Update (rebuild) backup.VKR archives": each installed locale's backup archive built anew from
// its unchanged files and the patched versions of the loose files it keeps, from the lines the
// on-disk patching prepared.
#include "PatchTranslation/PatchTranslator.h"
#include "Quorvane/Sys/File.h"
#include "ScriptModel/TextUtilities.h"
#include "ScriptSections.h"

namespace STL = Quorvane::STL;
namespace PAN = ProductArchiveNames;

namespace {

void Merge(InstallerStatus& status, const InstallerStatus& line) { status.MergeWorse(line); }

// A line queued under "base" goes into the backup of each locale, any other line only into that of
// its own code.
bool BelongsTo(const BackupRebuildLine& line, const char* code) {
  return SameCode(line.code, "base") || SameCode(line.code, code);
}

bool AnyOf(const BackupRebuildQueue& queue, const char* code) {
  for (const BackupRebuildLine& line : queue) {
    if (BelongsTo(line, code)) return true;
  }
  return false;
}

// Writes the prepared lines of one locale. A new object is made per locale, so the extension
// remembered for progress messages starts afresh with each archive.
class LocaleRebuild {
 public:
  LocaleRebuild(ScriptLines& lines, const STL::String& backupName) : lines_(lines), backupName_(backupName) {}

  void Line(const BackupRebuildLine& line, InstallerStatus& status) {
    STL::String message;
    // The progress element goes before its repack line, and only when BuildProgressMessage returns
    // true.
    if (BuildProgressMessage(true, PathExtension(line.progressName).c_str(), lastExtension_, backupName_.c_str(),
                             message)) {
      Merge(status, lines_.Printf("     <progress message=\"%s\" />", message.c_str()));
    }
    Merge(status, lines_.Write(line.line));
  }

 private:
  ScriptLines& lines_;
  // Held by reference, so the name must outlive this object; the caller declares it just before,
  // in the same loop pass.
  const STL::String& backupName_;
  STL::String lastExtension_ = "<none>";
};

}  // namespace

// Must run after WriteDiskPatchingSection, which fills the queues and copy maps read here. Per
// locale it opens one repack_into for the backup archive and groups the lines by where their input
// comes from: old backup, base archive, then disk.
InstallerStatus WriteBackupRebuildSection(PatchScriptContext& context) {
  ScriptLines& lines = context.lines;
  const BackupRebuildMaterial& rebuild = context.rebuild;
  InstallerStatus status;
  Merge(status, lines.Write(""));
  Merge(status, lines.Write(SeparatorLine(4)));
  Merge(status, lines.Write("    <!-- Update (rebuild) backup.VKR archives -->"));
  Merge(status, lines.Write(SeparatorLine(4)));
  // The heading is written even when backups are ignored; only the rebuilding is left out.
  if (GetPatchSettings().ignoreBackupVkr) return status;
  // The copy maps do not count here: with no patched line at all there is nothing to change, so no
  // archive is rebuilt merely to copy its own files.
  const bool anyLine = !rebuild.backupSourced.empty() || !rebuild.baseSourced.empty() || !rebuild.diskSourced.empty();
  // Codes fill the slots from 0 and the first empty one ends the list. The slot number also
  // indexes copyMaps and backupFound, so skipped codes must still use up their number.
  for (int slot = 0; slot < PAN::kLocaleSlots && context.Code(slot)[0] != '\0'; ++slot) {
    const char* code = context.Code(slot);
    if (!PAN::IsLocaleCode(code)) continue;
    const STL::String backupName = PAN::GetBackupArchiveName(code);
    const STL::String backupPath = context.installPath + backupName;
    const STL::String basePath = context.installPath + PAN::GetBaseLocaleArchiveName(code);
    // Both the old backup and the base archive must be on disk, since either may be named as an
    // input below.
    if (!Quorvane::File::IsPlainFile(ToForwardSlashes(backupPath).c_str()) ||
        !Quorvane::File::IsPlainFile(ToForwardSlashes(basePath).c_str()) || !anyLine) {
      continue;
    }
    LocaleRebuild locale(lines, backupName);
    Merge(status, lines.Write("    <!-- updating backup.VKR -->"));
    Merge(status, lines.Printf("    <repack_into type=\"vkr\" options=\"type_and_creator/K!vkKor!\" conflict=\"replace\" "
                               "container=\"%s\">",
                               lines.Value(backupName).c_str()));
    const BackupCopyMap& copies = rebuild.copyMaps[slot];
    // The old backup is opened as an input only when some line for this locale reads from it and
    // it was found to hold files.
    if ((AnyOf(rebuild.backupSourced, code) || !copies.empty()) && context.inputs.backupFound[slot] != 0) {
      Merge(status, lines.Printf("     <archive origin=\"root\" channel=\"0\" path=\"%s\">", lines.Value(backupPath).c_str()));
      // Unchanged files come first, then the patched ones, all read from the same old archive.
      for (const auto& [name, line] : copies) {
        if (BelongsTo(line, code)) locale.Line(line, status);
      }
      for (const BackupRebuildLine& line : rebuild.backupSourced) {
        if (BelongsTo(line, code)) locale.Line(line, status);
      }
      Merge(status, lines.Write("     </archive>"));
    }
    if (!rebuild.baseSourced.empty()) {
      Merge(status, lines.Printf("     <archive origin=\"root\" channel=\"0\" path=\"%s\">", lines.Value(basePath).c_str()));
      for (const BackupRebuildLine& line : rebuild.baseSourced) {
        if (BelongsTo(line, code)) locale.Line(line, status);
      }
      Merge(status, lines.Write("     </archive>"));
    }
    // These lines stand outside any archive element because their input0 is a path on disk, not a
    // name within an archive.
    for (const BackupRebuildLine& line : rebuild.diskSourced) {
      if (BelongsTo(line, code)) locale.Line(line, status);
    }
    Merge(status, lines.Write("    </repack_into>"));
  }
  return status;
}
