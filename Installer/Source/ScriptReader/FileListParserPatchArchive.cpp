/*
 * Opens the archive a "patch_archive" element names, relative to the parser's base path, and loads
 * its patch list into the shared installer state while the script is being read. An archive that
 * cannot be opened is no error: the script goes on without it.
 */
#include "FileListDirectivePath.h"
#include "Operations/ScriptPath.h"
#include "Quorvane/Vakra/ZFile.h"
#include "ScriptModel/InstallLogLines.h"
#include "ScriptModel/InstallerJobController.h"
#include "ScriptModel/InstallerServices.h"
#include "ScriptModel/LocalizedText.h"
#include "ScriptModel/TextUtilities.h"
#include "ScriptReader/FileListParser.h"

namespace {

constexpr uint32_t kPatchArchiveOpenFlags = 0x8000;
constexpr int32_t kPriorityOffset = 6;

}  // namespace

InstallerStatus FileListParser::PatchArchive(AttributeList attributes) {
  if (IsSkipping()) return InstallerStatus();
  InstallerStatus status;
  Quorvane::STL::String path;
  if (!ReadDirectivePath(attributes,
                         "A patch archive tag is missing its path. {ContactTechSupport} (FileListParser::PatchArchive)\n",
                         path, status)) {
    return status;
  }
  Quorvane::STL::String fullPath;
  InstallerStatus placed = JoinScriptPath(GetBasePath(), path, "FileListParser::PatchArchive", fullPath);
  if (placed.IsError()) return placed;
  // A joined path of more than 1024 characters counts as no archive, and the priority counter is
  // not advanced.
  if (fullPath.size() > 1024) return InstallerStatus();

  InstallerState& state = GetInstallerState();
  // The counter advances even if the open then fails. A counter of 2 gives priority 8 and becomes
  // 3.
  const int32_t priority = state.ArchivePriorityCounter++ + kPriorityOffset;
  Quorvane::Vakra::Archive* archive = nullptr;
  const Quorvane::STL::String onDisk = ToForwardSlashes(fullPath);
  if (!ZFileOpenArchive(onDisk.c_str(), priority, kPatchArchiveOpenFlags, &archive) || archive == nullptr) {
    return InstallerStatus();
  }
  InstallerStatus loaded;
  loaded.MergeWorse(LoadInstallerPatchList(state.GetInstallerPatchList(), archive));
  // The state receives the archive whatever the patch list load returned; that result decides only
  // whether the log line is written.
  state.AddPatchArchive(archive);
  if (loaded.level <= InstallerStatus::kWarning) {
    AppendToInstallLog(FormatText("Loaded patch archive %s.", fullPath.c_str()).c_str());
  }
  return InstallerStatus();
}
