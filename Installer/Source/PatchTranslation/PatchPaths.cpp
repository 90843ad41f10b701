#include "PatchPaths.h"

#include <dirent.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "ScriptModel/LocalizedText.h"
#include "ScriptModel/TextUtilities.h"

namespace STL = Quorvane::STL;

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(const char* a, size_t aLength, const char* b, size_t bLength) {
  if (aLength != bLength) return false;
  for (size_t i = 0; i < aLength; ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// The path as a message shows it: "/" separators, control characters as "?".
STL::String Shown(const STL::String& path) {
  STL::String shown = ToForwardSlashes(path);
  for (char& c : shown) {
    if (static_cast<unsigned char>(c) < 0x20) c = '?';
  }
  return shown;
}

// The entry of the folder whose name equals the given one without regard to ASCII case; of
// several, the smallest in byte order (the file layer picks the same one).
bool FindNoCase(const STL::String& folder, const STL::String& name, STL::String& found) {
  DIR* listing = opendir(folder.c_str());
  if (listing == nullptr) return false;
  bool any = false;
  while (const dirent* entry = readdir(listing)) {
    const size_t length = std::strlen(entry->d_name);
    if (!EqualNoCase(entry->d_name, length, name.data(), name.size())) continue;
    if (!any || std::strcmp(entry->d_name, found.c_str()) < 0) found.assign(entry->d_name, length);
    any = true;
  }
  closedir(listing);
  return any;
}

bool IsUnder(const STL::String& path, const STL::String& root) {
  if (path.size() < root.size() || path.compare(0, root.size(), root) != 0) return false;
  return path.size() == root.size() || path[root.size()] == '/' || root == "/";
}

}  // namespace

bool IsRelativePatchPath(const char* path, size_t length) {
  if (length == 0) return true;
  if (IsSeparator(path[0])) return false;
  if (length >= 2 && path[1] == ':' && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    return false;
  }
  size_t start = 0;
  for (size_t i = 0; i <= length; ++i) {
    if (i < length) {
      const char c = path[i];
      if (c == '\0' || c == '\r' || c == '\n') return false;
      if (!IsSeparator(c)) continue;
    }
    if (i - start == 2 && path[start] == '.' && path[start + 1] == '.') return false;
    start = i + 1;
  }
  return true;
}

InstallerStatus PatchPathError(const STL::String& path, const char* source) {
  return InstallerStatus::Error(FormatLocalizedText("Path \"%s\" in %s must stay inside the game folder. {ContactTechSupport}",
                                                    Shown(path).c_str(), source));
}

InstallerStatus CheckPatchPath(const STL::String& path, const char* source) {
  return IsRelativePatchPath(path) ? InstallerStatus() : PatchPathError(path, source);
}

GameFolderPaths::GameFolderPaths(const STL::String& installPath) : installPath_(installPath) {
  EnsureTrailingChar(installPath_, '\\');
  char resolved[PATH_MAX];
  const STL::String slashes = ToForwardSlashes(installPath_);
  if (realpath(slashes.c_str(), resolved) != nullptr) {
    root_ = resolved;
    rootKnown_ = true;
  }
}

bool GameFolderPaths::StaysInside(const STL::String& path) {
  // A game folder that does not exist holds nothing a link could lead out through.
  if (!rootKnown_) return true;
  STL::String folder = ToForwardSlashes(path);
  const size_t last = folder.find_last_of('/');
  folder.resize(last == STL::String::npos ? 0 : last);
  STL::String key = folder;
  for (char& c : key) c = LowerAscii(c);
  if (folder.empty() || inside_.count(key) != 0) return true;

  STL::String current = root_;
  size_t start = 0;
  while (start <= folder.size()) {
    size_t end = folder.find('/', start);
    if (end == STL::String::npos) end = folder.size();
    STL::String name = folder.substr(start, end - start);
    start = end + 1;
    if (name.empty() || name == ".") continue;
    STL::String next = current == "/" ? "/" + name : current + "/" + name;
    struct stat status;
    if (lstat(next.c_str(), &status) != 0) {
      STL::String spelled;
      // What does not exist yet is made inside the folder reached so far.
      if (!FindNoCase(current, name, spelled)) break;
      next = current == "/" ? "/" + spelled : current + "/" + spelled;
      if (lstat(next.c_str(), &status) != 0) break;
    }
    if (S_ISLNK(status.st_mode)) {
      char resolved[PATH_MAX];
      // A link whose target cannot be resolved cannot be shown to stay inside.
      if (realpath(next.c_str(), resolved) == nullptr) return false;
      next = resolved;
      if (!IsUnder(next, root_)) return false;
    } else if (!S_ISDIR(status.st_mode)) {
      break;  // a file on the way: nothing can be made below it
    }
    current = next;
  }
  inside_.insert(key);
  return true;
}

InstallerStatus GameFolderPaths::Join(const STL::String& path, const char* source, STL::String& out) {
  out.clear();
  if (!IsRelativePatchPath(path) || !StaysInside(path)) return PatchPathError(path, source);
  out = installPath_ + ToBackslashes(path);
  return InstallerStatus();
}
