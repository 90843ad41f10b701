#include "PatchTranslation/InstallScriptGenerator.h"

#include <memory>

#include "PatchTranslation/BackupArchiveListing.h"
#include "PatchTranslation/InstalledComponents.h"
#include "Quorvane/Vakra/ZFile.h"
#include "ScriptModel/LocalizedText.h"

namespace STL = Quorvane::STL;
namespace PAN = ProductArchiveNames;

void ClosePatchArchives(PatchArchiveChain& chain) {
  for (Quorvane::Vakra::Archive* archive : chain) ZFileCloseArchive(archive);
  chain.clear();
}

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
                                      const PatchCommandRecord& record, const STL::String&, PatchArchiveChain chain,
                                      PatchScriptInputs* inputs) {
  std::unique_ptr<PatchScriptInputs> own;
  if (inputs == nullptr) {
    own = std::make_unique<PatchScriptInputs>();
    inputs = own.get();
  }
  InstallerStatus status = ReadPatchScriptInputs(expansionLevel, installPath.c_str(), record, chain, *inputs);
  if (!status.IsError()) {
    status.MergeWorse(InstallerStatus::Error(FormatLocalizedText(
        "This installer cannot write the install script of a patch. {ContactTechSupport} (GenerateInstallScript)")));
  }
  ReleaseInstalledComponentCodes();
  ClosePatchArchives(chain);
  return status;
}
