/*
 * Makes the folders for a download's files, treating the save folder and what lies below it
 * differently. The save folder is made with its parents by a plain call; folders below it go
 * through the "beneath" calls, which can refuse a link in the path, and the refused link is then
 * replaced step by step. Failures leave a system error number in the thread's last error, which
 * LastSystemErrorNumber reads back.
 */
#include "Storage/StorageFolders.h"

#include <sys/stat.h>

#include <cerrno>
#include <unistd.h>

#include "Quorvane/Sys/Debug.h"
#include "Quorvane/Sys/File.h"

namespace Downloader {

namespace File = Quorvane::File;
using Quorvane::STL::String;

namespace {

bool MakeFolder(const String& folder) {
  // Cleared so that KeepSystemError cannot pick up the number of an older failure.
  errno = 0;
  if (File::IsDirectory(folder.c_str()) || File::CreateDirectory(folder.c_str(), true)) return true;
  KeepSystemError();
  return false;
}

bool IsLinkRefusal() { return Quorvane::Debug::GetLastError() == File::kErrorLinkInPath; }

// The folders of folder below root, one at a time: once the shorter ones are folders, a link
// refused at the next is that one's own name, which is removed and made a folder.
bool MakeFoldersReplacingLinks(const String& root, const String& folder) {
  // With root "/save/" and folder "/save/a/b" the steps are "/save/a" and then "/save/a/b".
  for (size_t end = root.size(); end <= folder.size(); ++end) {
    if (end < folder.size() && folder[end] != '/') continue;
    const String step = folder.substr(0, end);
    errno = 0;
    if (File::CreateDirectoryBeneath(root.c_str(), step.c_str())) continue;
    if (!IsLinkRefusal()) {
      KeepSystemError();
      return false;
    }
    if (!File::DeleteBeneath(root.c_str(), step.c_str()) || !File::CreateDirectoryBeneath(root.c_str(), step.c_str())) {
      return false;
    }
  }
  return true;
}

}  // namespace

void KeepSystemError() {
  const int number = errno;
  // A system number the file layer already recorded is kept; errno only fills the gap.
  if (number > 0 && File::SystemErrorOf(Quorvane::Debug::GetLastError()) == 0) {
    Quorvane::Debug::SetLastError(File::kErrorSystemBase + number);
  }
}

int32_t LastSystemErrorNumber() {
  const int32_t number = File::SystemErrorOf(Quorvane::Debug::GetLastError());
  return number != 0 ? number : EIO;
}

bool MakeParentFolder(const String& path, const String& name) {
  const size_t slash = path.find_last_of('/');
  // A slash at 0 means the parent is "/", which needs no making.
  if (slash == String::npos || slash == 0) return true;
  const String folder = path.substr(0, slash);
  const size_t rootLength = path.size() - name.size();  // with its '/'
  // For path "/save/dl/a/b.bin" and name "a/b.bin", rootLength is 9 and the root "/save/dl/". The
  // character before the name must be a slash, so a name cannot match the tail of a longer one.
  const bool belowRoot = !name.empty() && name.size() < path.size() && path[rootLength - 1] == '/' &&
                         path.compare(rootLength, name.size(), name) == 0;
  // No sub-folder of the download's own (a single file, or a path that is not the save folder's).
  if (!belowRoot || slash < rootLength) return MakeFolder(folder);
  const String root = path.substr(0, rootLength);
  if (!MakeFolder(root)) return false;
  errno = 0;
  if (File::CreateDirectoryBeneath(root.c_str(), folder.c_str())) return true;
  if (IsLinkRefusal()) return MakeFoldersReplacingLinks(root, folder);
  KeepSystemError();
  return false;
}

bool MakeOwnFolders(const String& given, const String& folder) {
  String root = given;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  String below = folder;
  while (below.size() > 1 && below.back() == '/') below.pop_back();
  // The slash test keeps "/saved" from counting as a folder below "/save".
  if (root.empty() || below.size() <= root.size() || folder.compare(0, root.size(), root) != 0 ||
      (folder[root.size()] != '/' && root != "/")) {
    return MakeFolder(folder);
  }
  if (!MakeFolder(root)) return false;
  // With the slash on root, the walk begins at the first folder below it and not at root itself.
  if (root != "/") root.push_back('/');
  return MakeFoldersReplacingLinks(root, below);
}

bool RemoveLinkAt(const String& path) {
  struct stat status;
  // lstat describes the link itself, where stat would follow it.
  if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return true;
  return unlink(path.c_str()) == 0;
}

}  // namespace Downloader
