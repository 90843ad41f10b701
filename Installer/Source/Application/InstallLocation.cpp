/*
 * Runs a fixed series of checks on a wanted install path and returns at the first one that fails.
 * The path need not exist yet: after the system-folder test, its nearest existing ancestor is
 * examined in its place. That folder is looked up by name, then opened once, and the one
 * descriptor serves both the folder and the volume query.
 */
#include "Application/InstallLocation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include "ConflictManager/InstallerPaths.h"
#include "ScriptModel/LocalizedText.h"
#include "ScriptModel/TextUtilities.h"

namespace STL = Quorvane::STL;

namespace {

InstallerStatus OpeningError(int code, const STL::String& folder, const char* step) {
  const STL::String format = STL::String("{Error%dOpening%s} {ContactTechSupport} (InstallerCanInstallToPath/") + step + ")";
  return InstallerStatus(InstallerStatus::kError, FormatLocalizedText(format.c_str(), code, folder.c_str()));
}

}  // namespace

InstallerStatus InstallerCanInstallToPath(const char* path) {
  const STL::String wanted(path != nullptr ? path : "");
  if (wanted.empty()) return InstallerStatus();
  if (IsInSystemFolder(wanted)) {
    return InstallerStatus(InstallerStatus::kError, FormatLocalizedText("{CannotInstallInSystemDirectory}"));
  }
  // The folder itself, its catalogue record and its volume, in the order a file reference is
  // made and asked.
  const STL::String folder = ToForwardSlashes(FindExistingAncestorFolder(wanted));
  struct stat info {};
  if (folder.empty() || stat(folder.c_str(), &info) != 0) {
    return OpeningError(folder.empty() ? ENOENT : errno, folder, "FSPathMakeRef");
  }
  // O_PATH gives a descriptor for queries only, so a folder the user may not read still passes.
  const int descriptor = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0 || fstat(descriptor, &info) != 0 || !S_ISDIR(info.st_mode)) {
    // Picked before close, which may overwrite errno; a successful fstat leaves no error code,
    // hence ENOTDIR for a non-directory.
    const int code = descriptor < 0 ? errno : (S_ISDIR(info.st_mode) ? errno : ENOTDIR);
    if (descriptor >= 0) close(descriptor);
    return OpeningError(code, folder, "FSCatalogGetInfo");
  }
  struct statvfs volume {};
  const int failed = fstatvfs(descriptor, &volume) != 0 ? errno : 0;
  close(descriptor);
  if (failed != 0) return OpeningError(failed, folder, "PBHGetVolParmsSync");
  return InstallerStatus();
}
