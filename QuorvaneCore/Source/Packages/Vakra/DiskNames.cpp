#include "DiskNames.h"

#include "Quorvane/Sys/File.h"

namespace Quorvane::Vakra {

namespace {
bool IsSeparator(char c) { return c == '/' || c == '\\'; }
}  // namespace

bool IsContainedName(const char* name) {
  if (name == nullptr || name[0] == '\0' || IsSeparator(name[0]) || File::GetRootLength(name) > 0) return false;
  const char* component = name;
  for (const char* p = name;; ++p) {
    if (*p != '\0' && !IsSeparator(*p)) continue;
    if (p - component == 2 && component[0] == '.' && component[1] == '.') return false;
    if (*p == '\0') return true;
    component = p + 1;
  }
}

}  // namespace Quorvane::Vakra
