/*
 * Builds a container's backup path by appending a fixed suffix to its name, and deletes that
 * backup, refusing a null or empty name before touching any file.
 */
#include "WriteCacheBackupPath.h"

#include "Quorvane/Sys/File.h"

namespace Quorvane::Vakra {

void GetWriteCacheBackupPath(STL::String& out, const char* containerName) {
  out.assign(containerName != nullptr ? containerName : "");
  out.append(kWriteCacheBackupSuffix);
}

bool DeleteWriteCacheBackup(const char* containerName) {
  if (containerName == nullptr || containerName[0] == '\0') return false;
  STL::String path;
  GetWriteCacheBackupPath(path, containerName);
  return File::Delete(path.c_str());
}

}  // namespace Quorvane::Vakra
