#include "File/PathText.h"

#include <strings.h>

#include <cstring>

namespace Quorvane::File {

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

void FoldPathComponents(PathBuffer& text) {
  // prev: the last separator passed; next: the character after it, where the current component
  // starts. A fold never moves prev back, so "/a/b/../../c" becomes "/a/../c".
  size_t prev = 0;
  size_t next = 1;
  size_t scan = 1;
  for (;;) {
    if (scan >= text.Length()) break;
    const char* found = std::strchr(text.CStr() + scan, '/');
    if (found == nullptr) break;
    const size_t s = static_cast<size_t>(found - text.CStr());
    const char* after = found + 1;
    if (after[0] == '.' && after[1] == '.' && after[2] == '/') {
      text.Erase(next, s + 3 - next + 1);  // the component before, its separator, "../"
      scan = next;
    } else if (after[0] == '.' && after[1] == '/') {
      text.Erase(s + 1, 2);
      scan = s;
    } else if (s == next && prev != 0) {
      text.Erase(s, 1);  // an empty component
      scan = s;
    } else {
      prev = s;
      next = s + 1;
      scan = s + 1;
    }
  }
  const size_t length = text.Length();
  if (length > 2 && text[length - 2] == '/' && text[length - 1] == '.') text.Truncate(length - 1);
}

int64_t RootLength(const char* path) {
  if (path == nullptr || !IsSeparator(path[0])) return 0;
  if (strncasecmp(path + 1, "Volumes", 7) != 0 || !IsSeparator(path[8])) return 1;
  size_t end = 9;
  while (path[end] != '\0' && !IsSeparator(path[end])) ++end;
  return static_cast<int64_t>(path[end] != '\0' ? end + 1 : end);
}

}  // namespace Quorvane::File
