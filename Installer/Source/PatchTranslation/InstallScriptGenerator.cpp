/*
 * Turns an opened patch archive chain into the install script. GenerateInstallScript first has
 * ReadPatchScriptInputs fill the working lists, then hands them to WriteScript, whose sections
 * write the document strictly in order through one ScriptLines. A single status collects the worst
 * result of the run, and errors end it early. The component code cache and the chain live for one
 * run and are released at its end, whether or not it succeeded.
 */
#include "PatchTranslation/InstallScriptGenerator.h"

#include <memory>

#include "BackupArchiveListing.h"
#include "InstalledComponents.h"
#include "Quorvane/Vakra/ZFile.h"
#include "ScriptModel/InstallerServices.h"
#include "ScriptModel/LineWriter.h"
#include "ScriptSections.h"

namespace STL = Quorvane::STL;
namespace PAN = ProductArchiveNames;

namespace {

// Levels rise with severity, so a warning lets the script go on and anything above it stops the
// writing.
bool Going(const InstallerStatus& status) { return status.level <= InstallerStatus::kWarning; }

// Steps 6 on: the document, in its order. The chain stays open until the patch notes were
// looked up in it.
void WriteScript(PatchScriptContext& context, PatchArchiveChain& chain, InstallerStatus& status) {
  ScriptLines& lines = context.lines;
  status.MergeWorse(WriteScriptHeader(context));
  status.MergeWorse(WriteDeleteListSection(context));
  status.MergeWorse(WritePreallocationSection(context));
  status.MergeWorse(WriteCacheCleanupSection(context));
  status.MergeWorse(WritePatchArchiveSection(context, chain));
  status.MergeWorse(lines.TakeRefusal());
  // Returning here leaves the chain open; GenerateInstallScript closes it on this path.
  if (!Going(status)) return;
  status.MergeWorse(WritePatchNotesSection(context));
  // Closed before the status is tested, so a failed notes section releases the archives too.
  ClosePatchArchives(chain);
  if (!Going(status)) return;
  status.MergeWorse(WriteDiskPatchingSection(context));
  if (!Going(status)) return;
  status.MergeWorse(lines.Write(""));
  status.MergeWorse(lines.Write(SeparatorLine(3)));
  status.MergeWorse(lines.Write("   <!-- Patching to files in archives -->"));
  status.MergeWorse(lines.Write(SeparatorLine(3)));
  status.MergeWorse(lines.Write("   <target location=\"user\">"));
  if (!Going(status)) return;
  status.MergeWorse(WriteBackupRebuildSection(context));
  if (!Going(status)) return;
  status.MergeWorse(WritePatchArchiveUpdateSection(context));
  if (!Going(status)) return;
  status.MergeWorse(WritePostPatchSection(context));
  if (!Going(status)) return;
  status.MergeWorse(lines.Write("   </target>"));
  status.MergeWorse(WriteScriptFooter(context));
}

}  // namespace

// Emptying the chain makes a second call do nothing, which lets the normal path and the final
// cleanup both call it. It clears only the container it is given: whoever passed a copy still
// holds handles that are now closed.
void ClosePatchArchives(PatchArchiveChain& chain) {
  for (Quorvane::Vakra::Archive* archive : chain) ZFileCloseArchive(archive);
  chain.clear();
}

STL::String GetPatchScriptPath() { return GetTemporaryDataFolder() + "InstallerFileList.xml"; }

InstallerStatus ReadPatchScriptInputs(int32_t expansionLevel, const char* installPath, const PatchCommandRecord& record,
                                      const PatchArchiveChain& chain, PatchScriptInputs& inputs) {
  InstallerStatus status;
  for (Quorvane::Vakra::Archive* archive : chain) {
    if (ReadPatchLists(status, expansionLevel, inputs.patchFiles, inputs.hardDiskFiles, inputs.uninstallFolderNames,
                       archive)
            .IsError()) {
      return status;
    }
  }
  // Needs the finished patch list: the codes are computed from its entries and then cached, so
  // entries of a later archive would not count.
  if (status.MergeWorse(GetInstalledComponentCodes(inputs.componentCodes, installPath, inputs.patchFiles)).IsError()) {
    return status;
  }
  const PatchSettings& settings = GetPatchSettings();
  if (!settings.toolsPatch &&
      status.MergeWorse(LocateComponentSources(installPath, inputs.patchFiles, record)).IsError()) {
    return status;
  }
  if (settings.ignoreBackupVkr) return status;
  for (int slot = 0; slot < PAN::kLocaleSlots; ++slot) {
    const char* code = inputs.componentCodes + slot * PAN::kLocaleSlotBytes;
    // Only languages have a backup archive looked up, so "base" and "hvex" are passed over. The
    // slot number also indexes backupFound, which keeps both arrays parallel.
    if (code[0] == '\0' || !PAN::IsLocaleCode(code)) continue;
    const STL::String backup = STL::String(installPath) + PAN::GetBackupArchiveName(code);
    if (status.MergeWorse(MarkBackupArchiveFiles(installPath, backup.c_str(), code, inputs.backupFound[slot],
                                                 inputs.hardDiskFiles))
            .IsError()) {
      return status;
    }
  }
  return status;
}

InstallerStatus GenerateInstallScript(int32_t expansionLevel, const STL::String& installPath,
                                      const PatchCommandRecord& record, const STL::String& basePath,
                                      PatchArchiveChain chain, PatchScriptInputs* inputs) {
  // The sections take what they write out of the lists; the caller sees them as read.
  auto working = std::make_unique<PatchScriptInputs>();
  InstallerStatus status = ReadPatchScriptInputs(expansionLevel, installPath.c_str(), record, chain, *working);
  // Copied before the sections run, and also after a failed read, when it holds what was read up
  // to the error.
  if (inputs != nullptr) *inputs = *working;
  if (!status.IsError()) {
    LineWriter writer;
    ScriptLines lines(writer);
    PatchScriptContext context(lines, installPath, basePath, record, *working);
    WriteScript(context, chain, status);
  }
  // Without this the next run would get the codes computed from this run's patch list.
  ReleaseInstalledComponentCodes();
  ClosePatchArchives(chain);
  return status;
}
