/*
 * Checks a proposed install folder and reduces the outcome to one result code and a free byte
 * count. Validate runs its tests in a fixed order, from forbidden characters through free space
 * and write access to the rule chosen by kind, and the first failure decides the code. The write
 * tests look at the nearest existing ancestor, since the folder itself may not have been created
 * yet. GetMessageKey turns a code into localized text afterwards.
 */
#include "Operations/InstallPathValidator.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "ConflictManager/InstallerPaths.h"
#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/String.h"
#include "ScriptModel/LocalizedText.h"
#include "ScriptModel/SymbolTables.h"
#include "ScriptModel/Symbols.h"
#include "ScriptModel/TextUtilities.h"

namespace {

// The folder as it is spelled on disk. The file layer finds names without regard to letter case,
// so the ancestor it reports may be spelled otherwise; the kernel checks below need the real name.
Quorvane::STL::String SpellingOnDisk(const Quorvane::STL::String& folder) {
  if (folder.empty() || folder[0] != '/') return folder;
  Quorvane::STL::String resolved = "/";
  size_t start = 1;
  while (start < folder.size()) {
    size_t end = folder.find('/', start);
    if (end == Quorvane::STL::String::npos) end = folder.size();
    Quorvane::STL::String name = folder.substr(start, end - start);
    start = end + 1;
    // A doubled slash yields an empty name: "/a//b" is walked as "a", "", "b", and the empty part
    // is dropped.
    if (name.empty()) continue;
    struct stat status;
    // The directory is listed only when the exact spelling is absent. The first entry equal but
    // for case replaces the name; with no match the given spelling stays, and the write test then
    // fails on it.
    if (lstat((resolved + name).c_str(), &status) != 0) {
      if (DIR* listing = opendir(resolved.c_str())) {
        while (const dirent* entry = readdir(listing)) {
          if (strcasecmp(entry->d_name, name.c_str()) == 0) {
            name = entry->d_name;
            break;
          }
        }
        closedir(listing);
      }
    }
    resolved += name;
    // The result ends in a slash: "/srv/Games", stored on disk as "games", comes back as
    // "/srv/games/".
    resolved += '/';
  }
  return resolved;
}

// Write access as the kernel decides it for this process (owner, group, ACLs, read-only mounts,
// immutable folders), not from the owner's mode bits alone.
bool CanWrite(const Quorvane::STL::String& folder) {
  return faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) == 0;
}

bool IsImmutable(const Quorvane::STL::String& folder) {
  const int descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Only a flag that was actually read counts. A folder that cannot be opened, or a file system
  // that does not answer the flag query, is reported as not immutable.
  if (descriptor < 0) return false;
  int flags = 0;
  const bool locked = ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL) != 0;
  close(descriptor);
  return locked;
}

bool IsInsideInstalledGame(const Quorvane::STL::String& forwardPath) {
  Quorvane::STL::String game = GetSymbols().ExpandSymbols("{OriginalInstallPath}");
  EnsureTrailingChar(game, '\\');
  game = ToForwardSlashes(game);
  // Both sides end in a separator before the prefix test, so "/games/kor2/" does not match
  // "/games/kor/", while the game folder itself does.
  Quorvane::STL::String candidate = forwardPath;
  EnsureTrailingChar(candidate, '/');
  return !game.empty() && Quorvane::String::CompareNoCaseN(candidate.c_str(), game.c_str(), game.size()) == 0;
}

}  // namespace

int InstallPathValidator::Validate(const char* path, uint64_t required, int kind) {
  const Quorvane::STL::String forward = ToForwardSlashes(path != nullptr ? path : "");
  // Cleared first, so a path refused for its characters does not keep the count of an earlier
  // call.
  freeBytes_ = 0;
  result_ = [&] {
    if (forward.find_first_of(";#") != Quorvane::STL::String::npos) return kBadCharacters;
    const int64_t free = Quorvane::File::GetFreeSpace(forward.c_str());
    // A zero or negative answer counts as no space, which passes only when nothing is required.
    freeBytes_ = free > 0 ? static_cast<uint64_t>(free) : 0;
    if (freeBytes_ < required) return kNotEnoughSpace;
    const Quorvane::STL::String folder = SpellingOnDisk(FindExistingAncestorFolder(forward));
    if (!CanWrite(folder)) return kCannotWrite;
    if (IsImmutable(folder)) return kCannotWrite;
    const bool exists = Quorvane::File::IsDirectory(forward.c_str());
    switch (kind) {
      case kMustExist:
        return exists ? kValid : kDoesNotExist;
      case kMustNotExist:
        return exists ? kExists : kValid;
      case kNotInsideGame:
        return IsInsideInstalledGame(forward) ? kInsideGame : kValid;
      case kMustNotExistNotInsideGame:
        // Existence is tested first, so an existing folder inside the game reports kExists, not
        // kInsideGame.
        if (exists) return kExists;
        return IsInsideInstalledGame(forward) ? kInsideGame : kValid;
      default:
        return kValid;
    }
  }();
  return result_;
}

Quorvane::STL::String InstallPathValidator::GetMessageKey(int result) {
  switch (result) {
    case kBadCharacters:
      return FormatLocalizedText("{Win32_InvalidDirectory}");
    case kNotEnoughSpace:
      return FormatLocalizedText("{Win32_NotEnoughSpace}");
    case kDoesNotExist:
      return FormatLocalizedText("{Win32_DirectoryDoesNotExist}");
    case kExists:
      return FormatLocalizedText("{Win32_DirectoryExists}");
    case kInsideGame:
      return FormatLocalizedText("{CantInstallUnderKorFolder}");
    case kCannotWrite:
      return FormatLocalizedText("{CannotWriteToDestination}");
    default:
      // kValid and unknown codes have no message.
      return Quorvane::STL::String();
  }
}
