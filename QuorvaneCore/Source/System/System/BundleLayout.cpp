/*
 * Translates between an application bundle's folder and the executable inside it.
 * BundleOfExecutable works on the path text alone, without touching the disk. ExecutableForLaunch
 * goes the other way and does read the disk: it takes the name from Info.plist, or else from the
 * bundle's own name, and looks for it in Contents/MacOS. Both write into the caller's buffer and
 * return false when the result does not fit.
 */
#include "System/BundleLayout.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "Quorvane/Sys/Memory.h"
#include "Quorvane/Sys/String.h"
#include "System/TextFiles.h"

namespace Quorvane::System::Detail {

namespace {

constexpr size_t kMaxPath = 1024;
// Both slashes belong to the marker, so it matches whole folder names only.
constexpr char kExecutableFolder[] = "/Contents/MacOS/";

bool EndsWithNoCase(const char* text, size_t length, const char* suffix) {
  size_t suffixLength = std::strlen(suffix);
  return length >= suffixLength && strncasecmp(text + length - suffixLength, suffix, suffixLength) == 0;
}

bool IsExecutableFile(const char* path) {
  struct stat info{};
  // Folders can pass the X_OK test too, hence the check for a regular file. stat follows links, so
  // a link to an executable counts.
  return stat(path, &info) == 0 && S_ISREG(info.st_mode) && access(path, X_OK) == 0;
}

// A name that stays inside its folder.
bool IsPlainName(const char* name, size_t length) {
  // The limit of 255 characters lets an accepted name and its zero fit the 256-byte name buffer of
  // ExecutableForLaunch.
  if (length == 0 || length >= 256) return false;
  if ((length == 1 && name[0] == '.') || (length == 2 && name[0] == '.' && name[1] == '.')) return false;
  return std::memchr(name, '/', length) == nullptr && std::memchr(name, '\0', length) == nullptr;
}

// The CFBundleExecutable string of an Info.plist, without a full property-list reader: the
// key's element followed by its string element.
bool ReadBundleExecutableName(const char* bundle, char* name, size_t size) {
  char path[kMaxPath];
  // Format returns the length the full path needs, so a result that reaches the buffer size means
  // a cut path.
  if (String::Format(path, sizeof path, "%s/Contents/Info.plist", bundle) >= static_cast<int>(sizeof path)) {
    return false;
  }
  constexpr size_t kMaxPlist = 256 * 1024;
  Memory::ScopedBuffer scratch(kMaxPlist);
  char* buffer = static_cast<char*>(scratch.Get());
  if (ReadTextFile(path, buffer, kMaxPlist) <= 0) return false;
  const char* key = std::strstr(buffer, "<key>CFBundleExecutable</key>");
  if (key == nullptr) return false;
  const char* open = key + std::strlen("<key>CFBundleExecutable</key>");
  while (*open == ' ' || *open == '\t' || *open == '\r' || *open == '\n') ++open;
  if (std::strncmp(open, "<string>", 8) != 0) return false;
  open += 8;
  const char* close = std::strstr(open, "</string>");
  if (close == nullptr) return false;
  size_t length = static_cast<size_t>(close - open);
  // The name comes from the bundle's own file and is joined to a folder path, so one with a slash,
  // or "..", is refused: it could lead out of Contents/MacOS.
  if (!IsPlainName(open, length) || length >= size) return false;
  std::memcpy(name, open, length);
  name[length] = '\0';
  return true;
}

// folder/name, or the entry of the folder that matches name without regard to case.
bool FindInFolder(const char* folder, const char* name, char* out, size_t size) {
  // The exact name is tried first, which saves listing the folder. On failure out may still hold a
  // path that was tried, so only a true result makes it usable.
  if (String::Format(out, size, "%s/%s", folder, name) >= static_cast<int>(size)) return false;
  if (IsExecutableFile(out)) return true;
  DIR* listing = opendir(folder);
  if (listing == nullptr) return false;
  bool found = false;
  while (dirent* entry = readdir(listing)) {
    if (strcasecmp(entry->d_name, name) != 0) continue;
    // A match that is not executable does not end the search; another entry may differ only in
    // case.
    if (String::Format(out, size, "%s/%s", folder, entry->d_name) < static_cast<int>(size) && IsExecutableFile(out)) {
      found = true;
      break;
    }
  }
  closedir(listing);
  return found;
}

}  // namespace

// The executable's own name is not examined, only the folder that holds it.
bool BundleOfExecutable(const char* executable, char* out, size_t size) {
  const char* lastSlash = std::strrchr(executable, '/');
  if (lastSlash != nullptr) {
    // ".../X.app/Contents/MacOS/exe": the bundle is everything before "/Contents/MacOS/".
    size_t folderEnd = static_cast<size_t>(lastSlash - executable) + 1;
    size_t markerLength = sizeof kExecutableFolder - 1;
    // For "/Apps/X.app/Contents/MacOS/exe", folderEnd is 27 and the marker is 16 long, so the
    // bundle is the first 11 characters, "/Apps/X.app". The strict comparison keeps that length
    // above zero.
    if (folderEnd > markerLength && strncasecmp(executable + folderEnd - markerLength, kExecutableFolder,
                                                markerLength) == 0) {
      size_t bundleLength = folderEnd - markerLength;
      if (EndsWithNoCase(executable, bundleLength, ".app")) {
        if (bundleLength >= size) return false;
        std::memcpy(out, executable, bundleLength);
        out[bundleLength] = '\0';
        return true;
      }
    }
  }
  // Copy returns the number of characters written, so a shorter count than the source means it was
  // cut.
  return String::Copy(out, executable, size) == std::strlen(executable);
}

// An executable file is returned under the path given; a folder is treated as a bundle.
bool ExecutableForLaunch(const char* path, char* out, size_t size) {
  struct stat info{};
  if (stat(path, &info) != 0) return false;
  if (S_ISREG(info.st_mode)) {
    if (!IsExecutableFile(path)) return false;
    return String::Copy(out, path, size) == std::strlen(path);
  }
  if (!S_ISDIR(info.st_mode)) return false;

  char bundle[kMaxPath];
  if (String::Copy(bundle, path, sizeof bundle) != std::strlen(path)) return false;
  // Trailing slashes must go before the last path component is taken, or the base name of
  // "/Apps/X.app/" would be empty. A lone "/" stays and is refused later by IsPlainName.
  size_t length = std::strlen(bundle);
  while (length > 1 && bundle[length - 1] == '/') bundle[--length] = '\0';

  char folder[kMaxPath];
  if (String::Format(folder, sizeof folder, "%s/Contents/MacOS", bundle) >= static_cast<int>(sizeof folder)) {
    return false;
  }
  char name[256];
  // A name from Info.plist with no matching executable also falls through to the bundle's name.
  if (ReadBundleExecutableName(bundle, name, sizeof name) && FindInFolder(folder, name, out, size)) return true;

  // No usable Info.plist entry: the executable is named like the bundle.
  const char* base = std::strrchr(bundle, '/');
  base = base ? base + 1 : bundle;
  size_t baseLength = std::strlen(base);
  // "X.app" gives "X". A folder called just ".app" leaves length 0, which IsPlainName refuses.
  if (EndsWithNoCase(base, baseLength, ".app")) baseLength -= 4;
  if (!IsPlainName(base, baseLength)) return false;
  std::memcpy(name, base, baseLength);
  name[baseLength] = '\0';
  return FindInFolder(folder, name, out, size);
}

}  // namespace Quorvane::System::Detail
