#include "Storage/StorageFolders.h"

#include <sys/stat.h>
#include <unistd.h>

#include "Quorvane/Sys/Debug.h"
#include "Quorvane/Sys/File.h"

namespace Downloader {

namespace File = Quorvane::File;
using Quorvane::STL::String;

namespace {

bool MakeFolder(const String& folder) {
  return File::IsDirectory(folder.c_str()) || File::CreateDirectory(folder.c_str(), true);
}

bool IsLinkRefusal() { return Quorvane::Debug::GetLastError() == File::kErrorLinkInPath; }

// The folders of folder below root, one at a time: once the shorter ones are folders, a link
// refused at the next is that one's own name, which is removed and made a folder.
bool MakeFoldersReplacingLinks(const String& root, const String& folder) {
  for (size_t end = root.size(); end <= folder.size(); ++end) {
    if (end < folder.size() && folder[end] != '/') continue;
    const String step = folder.substr(0, end);
    if (File::CreateDirectoryBeneath(root.c_str(), step.c_str())) continue;
    if (!IsLinkRefusal()) return false;
    if (!File::DeleteBeneath(root.c_str(), step.c_str()) || !File::CreateDirectoryBeneath(root.c_str(), step.c_str())) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool MakeParentFolder(const String& path, const String& name) {
  const size_t slash = path.find_last_of('/');
  if (slash == String::npos || slash == 0) return true;
  const String folder = path.substr(0, slash);
  const size_t rootLength = path.size() - name.size();  // with its '/'
  const bool belowRoot = !name.empty() && name.size() < path.size() && path[rootLength - 1] == '/' &&
                         path.compare(rootLength, name.size(), name) == 0;
  // No sub-folder of the download's own (a single file, or a path that is not the save folder's).
  if (!belowRoot || slash < rootLength) return MakeFolder(folder);
  const String root = path.substr(0, rootLength);
  if (!MakeFolder(root)) return false;
  if (File::CreateDirectoryBeneath(root.c_str(), folder.c_str())) return true;
  return IsLinkRefusal() && MakeFoldersReplacingLinks(root, folder);
}

bool RemoveLinkAt(const String& path) {
  struct stat status;
  if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return true;
  return unlink(path.c_str()) == 0;
}

}  // namespace Downloader
