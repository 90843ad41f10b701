/*
 * Takes paths apart and puts them together purely as text, without asking the file system. Both
 * slash kinds count as separators. The Find functions build on one another and return pointers
 * into the caller's text, so their results live only as long as that text. The functions that
 * write take the size of the whole buffer, terminator included, and shorten what does not fit.
 */
#include "Quorvane/Sys/Path.h"

#include <cstring>

#include "Quorvane/Sys/String.h"

namespace Quorvane::String {

namespace {

const char kEmptyText[] = "";

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Each character is read before its place is written, so source and destination may be the same
// buffer. With size 4, "a\bcd" becomes "a/b".
char* CopyTranslating(const char* source, char* destination, int size, char from, char to) {
  if (destination == nullptr || size <= 0) return destination;
  int i = 0;
  for (; source != nullptr && i + 1 < size && source[i] != '\0'; ++i) {
    destination[i] = source[i] == from ? to : source[i];
  }
  destination[i] = '\0';
  return destination;
}

}  // namespace

const char* FindFileName(const char* path) {
  if (path == nullptr) return kEmptyText;
  const char* last = FindLastSeparator(path, static_cast<size_t>(-1));
  return last ? last + 1 : path;
}

// Searching only the file name keeps a dot in a folder out of it: "a.b/c" has no extension and
// yields the end of the text. "x.tar.gz" gives ".gz", and ".profile" is all extension.
const char* FindExtensionWithDot(const char* path) {
  if (path == nullptr) return kEmptyText;
  const char* name = FindFileName(path);
  const char* dot = std::strrchr(name, '.');
  return dot ? dot : name + std::strlen(name);
}

const char* FindExtension(const char* path) {
  if (path == nullptr) return kEmptyText;
  const char* dot = FindExtensionWithDot(path);
  return *dot == '.' ? dot + 1 : dot;
}

char* FindExtension(char* path) {
  // The result points into the caller's own modifiable text (or at the shared empty text for a
  // null path, which callers must not write to, as with the constant form).
  return const_cast<char*>(FindExtension(static_cast<const char*>(path)));
}

void SplitPath(const char* path, char* dir, int dirSize, char* name, int nameSize) {
  if (path == nullptr) {
    if (dir != nullptr && dirSize > 0) dir[0] = '\0';
    if (name != nullptr && nameSize > 0) name[0] = '\0';
    return;
  }
  const char* nameStart = FindFileName(path);
  if (dir != nullptr && dirSize > 0) {
    size_t partLength = static_cast<size_t>(nameStart - path);
    // The folder part keeps its separator: for "a/b.txt" it is 2 characters, and the extra 1
    // leaves room for the terminator.
    size_t bound = partLength + 1 < static_cast<size_t>(dirSize) ? partLength + 1 : static_cast<size_t>(dirSize);
    Copy(dir, path, bound);
  }
  if (name != nullptr && nameSize > 0) Copy(name, nameStart, static_cast<size_t>(nameSize));
}

void AddTrailingSeparator(char* path, int size, char separator) {
  if (path == nullptr || size < 2) return;
  const size_t length = strnlen(path, static_cast<size_t>(size));
  // A zero separator means to follow the path's own style: the first separator found is used, or a
  // slash if there is none.
  if (separator == '\0') {
    separator = '/';
    for (size_t i = 0; i < length; ++i) {
      if (IsSeparator(path[i])) {
        separator = path[i];
        break;
      }
    }
  }
  if (length > 0 && path[length - 1] == separator) return;
  size_t position = length;
  if (length > 0 && IsSeparator(path[length - 1])) position = length - 1;  // the other kind
  // The separator and terminator need the last two places, so a full buffer loses its final
  // character: "abc" in 4 bytes becomes "ab/".
  const size_t last = static_cast<size_t>(size) - 2;
  if (position > last) position = last;
  path[position] = separator;
  path[position + 1] = '\0';
}

char* JoinPath(char* out, unsigned size, const char* dir, const char* name) {
  if (out == nullptr) return nullptr;
  if (size == 0) return nullptr;
  const int capacity = size > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(size);
  Copy(out, dir, size);
  // An empty folder gets no separator, which would turn a relative name into one under the root.
  if (out[0] != '\0') AddTrailingSeparator(out, capacity, '\0');
  // Leading separators of the name are skipped, so "a" and "/b" join with just one between them,
  // and an absolute name does not replace the folder.
  if (name != nullptr) {
    while (IsSeparator(*name)) ++name;
    Append(out, name, size);
  }
  return UnifySeparators(out, out, size);
}

char* CopyWithSlashes(const char* source, char* destination, int size) {
  return CopyTranslating(source, destination, size, '\\', '/');
}

char* CopyWithBackslashes(const char* source, char* destination, int size) {
  return CopyTranslating(source, destination, size, '/', '\\');
}

char* CopyWithBackslashes(char* source, char* destination, int size) {
  return CopyTranslating(source, destination, size, '/', '\\');
}

}  // namespace Quorvane::String
