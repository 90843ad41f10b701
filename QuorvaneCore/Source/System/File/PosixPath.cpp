#include "File/PosixPath.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstring>

#include "File/FolderNames.h"

namespace Quorvane::File {

namespace {

bool IsDotComponent(const char* name, size_t length) {
  return (length == 1 && name[0] == '.') || (length == 2 && name[0] == '.' && name[1] == '.');
}

// The entry of the folder whose name equals name (length bytes) without regard to ASCII case;
// of several, the smallest in byte order, so the choice does not depend on the folder's order.
bool FindEntryNoCase(const char* folder, const char* name, size_t length, char (&found)[256]) {
  if (length >= sizeof found) return false;
  DIR* dir = opendir(folder);
  if (dir == nullptr) return false;
  bool any = false;
  while (const dirent* entry = readdir(dir)) {
    if (std::strlen(entry->d_name) != length || strncasecmp(entry->d_name, name, length) != 0) continue;
    if (any && std::strcmp(entry->d_name, found) >= 0) continue;
    std::memcpy(found, entry->d_name, length + 1);
    any = true;
  }
  closedir(dir);
  return any;
}

bool HasDotComponent(const char* path) {
  for (const char* p = path; *p != '\0';) {
    const char* end = std::strchr(p, '/');
    if (end == nullptr) end = p + std::strlen(p);
    if (IsDotComponent(p, static_cast<size_t>(end - p))) return true;
    p = *end == '/' ? end + 1 : end;
  }
  return false;
}

}  // namespace

PosixPath::PosixPath(const char* path) : valid_(path != nullptr) { given_.AssignConverted(path); }

bool PosixPath::ResolveLast(bool lastMissing, bool& differs) {
  const char* given = given_.CStr();
  const char* slash = std::strrchr(given, '/');
  const char* last = slash != nullptr ? slash + 1 : given;
  const size_t length = given_.Length() - static_cast<size_t>(last - given);
  if (length == 0 || HasDotComponent(given)) return false;
  // A folder that stat reaches through its trailing separator exists as spelled, and so does each
  // folder above it: only the last name can need another spelling.
  PathBuffer folder;
  if (slash != nullptr) {
    folder.Append(given, static_cast<size_t>(last - given));
  } else {
    folder.Append('.');
  }
  struct stat folderStatus;
  if (stat(folder.CStr(), &folderStatus) != 0 || !S_ISDIR(folderStatus.st_mode)) return false;
  resolved_.Assign(given);
  differs = false;
  struct stat status;
  if (!lastMissing && (lstat(given, &status) == 0 || errno != ENOENT)) return true;
  char found[256];
  // The exact spelling found (made since the failed call) changes nothing.
  if (FolderNames::FindNoCase(folder.CStr(), folderStatus, last, length, found) && std::strcmp(found, last) != 0) {
    resolved_.Truncate(static_cast<size_t>(last - given));
    resolved_.Append(found);
    differs = true;
  }
  return true;
}

bool PosixPath::Resolve(bool lastMissing) {
  bool differs = false;
  if (ResolveLast(lastMissing, differs)) return differs;
  resolved_.Assign("");
  bool missing = false;
  const char* p = given_.CStr();
  while (*p != '\0') {
    if (*p == '/') {
      resolved_.Append('/');
      ++p;
      continue;
    }
    const char* end = std::strchr(p, '/');
    if (end == nullptr) end = p + std::strlen(p);
    const size_t length = static_cast<size_t>(end - p);
    const size_t parentLength = resolved_.Length();
    resolved_.Append(p, length);
    struct stat status;
    if (!missing && !IsDotComponent(p, length) && lstat(resolved_.CStr(), &status) != 0) {
      char found[256];
      resolved_.Truncate(parentLength);
      if (errno == ENOENT && FindEntryNoCase(parentLength == 0 ? "." : resolved_.CStr(), p, length, found)) {
        resolved_.Append(found);
        differs = true;
      } else {
        resolved_.Append(p, length);
        missing = true;  // what follows cannot exist either; it keeps its spelling
      }
    }
    p = end;
  }
  return differs;
}

}  // namespace Quorvane::File
