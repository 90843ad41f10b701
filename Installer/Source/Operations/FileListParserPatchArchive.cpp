/*
 * Handles an element that names a patch archive: its path is parsed, joined to the parser's base
 * path and opened, then the archive's patch list is loaded into the installer state, which also
 * receives the archive. A missing path or one that cannot be joined is an error. An overlong path
 * or an archive that does not open is passed over with success, so a script may name a patch
 * archive that is not there.
 */
#include "Operations/FileListParser.h"
#include "Operations/ScriptPath.h"
#include "Quorvane/Vakra/ZFile.h"
#include "ScriptModel/InstallLog.h"
#include "ScriptModel/InstallerJobController.h"
#include "ScriptModel/InstallerServices.h"
#include "ScriptModel/LocalizedText.h"
#include "ScriptModel/TextUtilities.h"

namespace {

constexpr uint32_t kPatchArchiveOpenFlags = 0x8000;
constexpr int32_t kPriorityOffset = 6;

struct PatchArchiveFields {
  Quorvane::STL::String path;
  InstallerStatus SetPath(const char* value) {
    // Null is stored as empty, which the check after parsing turns into the missing path error.
    path = value ? value : "";
    return InstallerStatus();
  }
};

}  // namespace

InstallerStatus FileListParser::PatchArchive(AttributeList attributes) {
  if (IsSkipping()) return InstallerStatus();
  static const AttributeParser<PatchArchiveFields> table{{"path", &PatchArchiveFields::SetPath}};
  PatchArchiveFields fields;
  InstallerStatus status = table.Parse(fields, attributes);
  // A warning from the attributes does not stop the element, and the fresh statuses returned
  // further down drop it.
  if (status.level > InstallerStatus::kWarning) return status;
  if (fields.path.empty()) {
    return InstallerStatus::Error(FormatLocalizedText(
        "A patch archive tag is missing its path. {ContactTechSupport} (FileListParser::PatchArchive)\n"));
  }
  Quorvane::STL::String fullPath;
  InstallerStatus placed = JoinScriptPath(GetBasePath(), fields.path, "FileListParser::PatchArchive", fullPath);
  if (placed.IsError()) return placed;
  if (fullPath.size() > 1024) return InstallerStatus();

  InstallerState& state = GetInstallerState();
  // The counter's old value is used: at 0 the archive gets priority 6 and the next one 7. A failed
  // open still uses up its number.
  const int32_t priority = state.ArchivePriorityCounter++ + kPriorityOffset;
  Quorvane::Vakra::Archive* archive = nullptr;
  const Quorvane::STL::String onDisk = ToForwardSlashes(fullPath);
  if (!ZFileOpenArchive(onDisk.c_str(), priority, kPatchArchiveOpenFlags, &archive) || archive == nullptr) {
    return InstallerStatus();
  }
  InstallerStatus loaded;
  loaded.MergeWorse(LoadInstallerPatchList(state.GetInstallerPatchList(), archive));
  state.AddPatchArchive(archive);
  // The load status only decides whether the log line is written; the archive has been added
  // either way.
  if (loaded.level <= InstallerStatus::kWarning) {
    GetInstallLog().Append(FormatText("Loaded patch archive %s.", fullPath.c_str()).c_str());
  }
  return InstallerStatus();
}
