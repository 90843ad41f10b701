// A path resolved inside a root folder without following a symbolic link below the root: the
// folder that holds the last component, open as a handle, and that component's name. Each folder
// is taken as it stands (openat2 with RESOLVE_BENEATH and RESOLVE_NO_SYMLINKS where the kernel
// has it, otherwise one openat with O_NOFOLLOW per component); a name missing as spelled is looked
// up without regard to ASCII case, as everywhere in the file layer.
#pragma once

#include "File/PathBuffer.h"

namespace Quorvane::File {

class BeneathPath {
 public:
  // error: 0 when resolved; kErrorLinkInPath for a link (or a path that leaves root), another
  // file-layer code otherwise. errno tells the system's reason.
  BeneathPath(const char* root, const char* path);
  ~BeneathPath();
  BeneathPath(const BeneathPath&) = delete;
  BeneathPath& operator=(const BeneathPath&) = delete;

  int Error() const { return error_; }
  int Folder() const { return folder_; }
  // The last component as found on disk, or as given when nothing by that name exists.
  const char* Name() const { return name_.CStr(); }
  // True when something stands at Name() (not followed when it is a link).
  bool Present() const { return present_; }

 private:
  bool Resolve(const char* root, const char* path);
  int OpenFolders(int root, const PathBuffer& relative, size_t lastSlash);
  int OpenOne(int folder, const char* name, size_t length);

  int folder_ = -1;
  int error_ = 0;
  bool present_ = false;
  PathBuffer name_;
};

}  // namespace Quorvane::File
