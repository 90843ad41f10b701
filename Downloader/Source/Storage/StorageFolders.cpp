#include "Storage/StorageFolders.h"

#include "Quorvane/Sys/File.h"

namespace Downloader {

bool MakeParentFolder(const Quorvane::STL::String& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == Quorvane::STL::String::npos || slash == 0) return true;
  const Quorvane::STL::String folder = path.substr(0, slash);
  if (Quorvane::File::IsDirectory(folder.c_str())) return true;
  return Quorvane::File::CreateDirectory(folder.c_str(), true);
}

}  // namespace Downloader
