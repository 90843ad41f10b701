// The write-cache backup of a container: its name followed by ".writeCacheBackup".
#pragma once

#include "Quorvane/Sys/Containers.h"

namespace Quorvane::Vakra {

inline constexpr const char* kWriteCacheBackupSuffix = ".writeCacheBackup";

void GetWriteCacheBackupPath(STL::String& out, const char* containerName);
// Deletes the container's backup through the file stack; false when there was none to delete.
// The backup is no longer held afterwards.
bool DeleteWriteCacheBackup(const char* containerName);

// A backup made by an archive open in this process with its changes in flight is held: opening
// the same container again meanwhile must not restore it under the live writer.
void HoldWriteCacheBackup(const char* containerName);
void LetGoWriteCacheBackup(const char* containerName);
bool IsWriteCacheBackupHeld(const char* containerName);

}  // namespace Quorvane::Vakra
