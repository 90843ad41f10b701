// Paths that patch command and list files give, always relative to the game folder. They come
// from a downloaded archive, so a path that could name a place outside the game folder is
// refused: an absolute name, a drive prefix ("C:"), a ".." component, NUL, CR or LF; and, once it
// is joined to the game folder, a folder on its way that leads outside through a symbolic link.
#pragma once

#include <cstddef>

#include "Quorvane/Sys/Containers.h"
#include "ScriptModel/InstallerStatus.h"

// True when the path keeps to the rules above that need no look at the disk ("\" and "/" both
// count as separators; an empty path is allowed).
bool IsRelativePatchPath(const char* path, size_t length);
inline bool IsRelativePatchPath(const Quorvane::STL::String& path) {
  return IsRelativePatchPath(path.data(), path.size());
}

// Level 3 naming the path and the file it came from when IsRelativePatchPath is false, else ok.
InstallerStatus CheckPatchPath(const Quorvane::STL::String& path, const char* source);
// The refusal itself.
InstallerStatus PatchPathError(const Quorvane::STL::String& path, const char* source);

// Joins relative paths to one game folder, and checks that the folder that will hold each result
// stays inside the game folder when every symbolic link on its way is followed (names are looked
// up without regard to case, as the file layer does). Folders already checked are remembered, so
// many paths under the same folders cost one look each.
class GameFolderPaths {
 public:
  // "\" form with a trailing "\", as FindGameInstallPath gives it.
  explicit GameFolderPaths(const Quorvane::STL::String& installPath);

  // Ok and the joined path ("\" form), or the refusal naming the path and its source file.
  InstallerStatus Join(const Quorvane::STL::String& path, const char* source, Quorvane::STL::String& out);
  // Only the check of the folder holding a path relative to the game folder.
  bool StaysInside(const Quorvane::STL::String& path);

 private:
  Quorvane::STL::String installPath_;
  Quorvane::STL::String root_;  // the game folder as the system resolves it, "/" form
  bool rootKnown_ = false;
  // Folders (relative, "/" form, lower case) found to stay inside.
  Quorvane::STL::Set<Quorvane::STL::String> inside_;
};
