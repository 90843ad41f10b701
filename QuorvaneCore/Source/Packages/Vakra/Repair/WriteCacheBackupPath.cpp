/*
 * Builds backup paths and keeps a process-wide list of containers whose backup is held. The list
 * stores container names, not backup paths, and compares them as exact text, so holding, letting
 * go and asking must use the same spelling.
 */
#include "WriteCacheBackupPath.h"

#include <algorithm>

#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/Mutex.h"

namespace Quorvane::Vakra {

namespace {

Thread::Mutex gHeldBackupsLock;  // guards HeldBackups(); a leaf lock

// Never destroyed: archives may still close during process exit.
STL::Vector<STL::String>& HeldBackups() {
  static auto* held = new STL::Vector<STL::String>();
  return *held;
}

}  // namespace

void GetWriteCacheBackupPath(STL::String& out, const char* containerName) {
  // "a.bin" gives "a.bin.writeCacheBackup"; a null name gives the suffix alone.
  out.assign(containerName != nullptr ? containerName : "");
  out.append(kWriteCacheBackupSuffix);
}

bool DeleteWriteCacheBackup(const char* containerName) {
  if (containerName == nullptr || containerName[0] == '\0') return false;
  STL::String path;
  GetWriteCacheBackupPath(path, containerName);
  const bool deleted = File::Delete(path.c_str());
  // After the deletion, so the backup still counts as held while its file is being removed; a
  // failed deletion lets go as well.
  LetGoWriteCacheBackup(containerName);
  return deleted;
}

void HoldWriteCacheBackup(const char* containerName) {
  if (containerName == nullptr || containerName[0] == '\0') return;
  Thread::ScopedLock lock(gHeldBackupsLock);
  // Duplicates are kept on purpose of counting: two holds on one name need two releases.
  HeldBackups().emplace_back(containerName);
}

void LetGoWriteCacheBackup(const char* containerName) {
  if (containerName == nullptr) return;
  Thread::ScopedLock lock(gHeldBackupsLock);
  STL::Vector<STL::String>& held = HeldBackups();
  auto found = std::find(held.begin(), held.end(), containerName);
  // Removes a single hold; a name that is not held is ignored.
  if (found != held.end()) held.erase(found);
}

bool IsWriteCacheBackupHeld(const char* containerName) {
  if (containerName == nullptr) return false;
  Thread::ScopedLock lock(gHeldBackupsLock);
  const STL::Vector<STL::String>& held = HeldBackups();
  return std::find(held.begin(), held.end(), containerName) != held.end();
}

}  // namespace Quorvane::Vakra
