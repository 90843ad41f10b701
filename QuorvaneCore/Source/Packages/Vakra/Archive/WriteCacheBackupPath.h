// The write-cache backup of a container: its name followed by ".writeCacheBackup".
#pragma once

#include "Quorvane/Sys/Containers.h"

namespace Quorvane::Vakra {

inline constexpr const char* kWriteCacheBackupSuffix = ".writeCacheBackup";

void GetWriteCacheBackupPath(STL::String& out, const char* containerName);
// Deletes the container's backup through the file stack; false when there was none to delete.
bool DeleteWriteCacheBackup(const char* containerName);

}  // namespace Quorvane::Vakra
