#include "File/PosixPath.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstring>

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

}  // namespace

PosixPath::PosixPath(const char* path) : valid_(path != nullptr) { given_.AssignConverted(path); }

bool PosixPath::Resolve() {
  resolved_.Assign("");
  bool differs = false;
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
