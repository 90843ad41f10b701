#include "Storage/StorageFolders.h"

#include <sys/stat.h>
#include <unistd.h>

#include "Quorvane/Sys/File.h"

namespace Downloader {

bool MakeParentFolder(const Quorvane::STL::String& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == Quorvane::STL::String::npos || slash == 0) return true;
  const Quorvane::STL::String folder = path.substr(0, slash);
  if (Quorvane::File::IsDirectory(folder.c_str())) return true;
  return Quorvane::File::CreateDirectory(folder.c_str(), true);
}

bool RemoveLinkAt(const Quorvane::STL::String& path) {
  struct stat status;
  if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return true;
  return unlink(path.c_str()) == 0;
}

}  // namespace Downloader
