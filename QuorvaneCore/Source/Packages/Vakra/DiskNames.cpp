/*
 * Checks that a relative name cannot climb out of its folder, and turns a name into an absolute
 * path under the library's base path. The two are independent: resolving does not check
 * containment.
 */
#include "DiskNames.h"

#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/Mutex.h"
#include "Quorvane/Sys/Path.h"
#include "Quorvane/Sys/String.h"
#include "ArchiveLibraryState.h"

namespace Quorvane::Vakra {

namespace {
bool IsSeparator(char c) { return c == '/' || c == '\\'; }
}  // namespace

bool IsContainedName(const char* name) {
  if (name == nullptr || name[0] == '\0' || IsSeparator(name[0]) || File::GetRootLength(name) > 0) return false;
  const char* component = name;
  for (const char* p = name;; ++p) {
    if (*p != '\0' && !IsSeparator(*p)) continue;
    // Whole components are compared, the last one included: "a/.." is refused, "a/..b" is
    // accepted.
    if (p - component == 2 && component[0] == '.' && component[1] == '.') return false;
    if (*p == '\0') return true;
    component = p + 1;
  }
}

bool ResolveArchivePath(const char* name, char* out) {
  ArchiveLibraryState& state = LibraryState();
  Thread::ScopedLock lock(state.basePathMutex);
  char joined[kResolvedPathCapacity];
  if (state.basePath[0] != '\0') {
    String::JoinPath(joined, sizeof joined, state.basePath, name);
  } else {
    String::Copy(joined, name != nullptr ? name : "", sizeof joined);
  }
  if (File::GetAbsolutePath(joined, out, static_cast<int>(kResolvedPathCapacity))) return true;
  // On failure the caller still gets the joined path, unresolved, so out is filled either way.
  String::Copy(out, joined, kResolvedPathCapacity);
  return false;
}

}  // namespace Quorvane::Vakra
