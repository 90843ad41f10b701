/*
 * Opens an archive of the earlier installation while the script is read and hands it to the shared
 * installer state. An archive that does not open, or that still carries the download trailer, is
 * passed over without an error and without a log line.
 */
#include "FileListDirectivePath.h"
#include "Operations/ScriptPath.h"
#include "Quorvane/Storage/PartialFile.h"
#include "Quorvane/Sys/File.h"
#include "Quorvane/Vakra/ZFile.h"
#include "ScriptModel/InstallLogLines.h"
#include "ScriptModel/InstallerJobController.h"
#include "ScriptModel/LocalizedText.h"
#include "ScriptModel/SymbolTables.h"
#include "ScriptModel/TextUtilities.h"
#include "ScriptReader/FileListParser.h"

namespace {

constexpr uint32_t kReuseArchiveOpenFlags = 0x8000;
constexpr int32_t kPriorityOffset = 6;

// A file that still carries the download trailer is not a whole archive yet.
bool IsStillDownloading(const char* path) {
  Quorvane::File::StreamRecord* file = nullptr;
  if (!Quorvane::File::Open(path, Quorvane::File::OpenRead | Quorvane::File::OpenReadShared, &file) || file == nullptr) {
    // False means only that no trailer was seen, so the caller keeps an archive whose file cannot
    // be opened here.
    return false;
  }
  const bool partial = Quorvane::Storage::PartialFile::HasTrailer(file);
  Quorvane::File::Close(file);
  return partial;
}

}  // namespace

InstallerStatus FileListParser::ReuseArchive(AttributeList attributes) {
  if (IsSkipping()) return InstallerStatus();
  InstallerStatus status;
  Quorvane::STL::String path;
  if (!ReadDirectivePath(attributes,
                         "A reuse archive tag is missing its path. {ContactTechSupport} (FileListParser::ReuseArchive)\n",
                         path, status)) {
    return status;
  }
  // The element's path is relative to the earlier installation's folder, not to the parser's base
  // path as for patch archives.
  Quorvane::STL::String folder = GetSymbols().ExpandSymbols("{OriginalInstallPath}");
  EnsureTrailingChar(folder, '\\');
  Quorvane::STL::String fullPath;
  InstallerStatus placed = JoinScriptPath(folder, path, "FileListParser::ReuseArchive", fullPath);
  if (placed.IsError()) return placed;

  InstallerState& state = GetInstallerState();
  // Patch archives draw on the same counter, so the order of the elements in the script sets the
  // priorities of both kinds.
  const int32_t priority = state.ArchivePriorityCounter++ + kPriorityOffset;
  const Quorvane::STL::String onDisk = ToForwardSlashes(fullPath);
  Quorvane::Vakra::Archive* archive = nullptr;
  if (!ZFileOpenArchive(onDisk.c_str(), priority, kReuseArchiveOpenFlags, &archive) || archive == nullptr) return status;
  if (IsStillDownloading(onDisk.c_str())) {
    // The state does not hold the archive yet, so it has to be closed here.
    ZFileCloseArchive(archive);
    return status;
  }
  state.AddReuseArchive(archive);
  AppendToInstallLog(FormatText("Loaded reuse archive %s.", fullPath.c_str()).c_str());
  return status;
}
