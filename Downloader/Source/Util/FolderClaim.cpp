#include "Downloader/FolderClaim.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Downloader/TextUtil.h"
#include "Quorvane/Sys/Containers.h"
#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/Mutex.h"
#include "Util/CoreObject.h"

namespace Downloader {

using Quorvane::STL::String;

struct FolderClaim {
  String folder;
  String lockPath;
  int descriptor = -1;
  int uses = 0;
};

namespace {

constexpr const char* kObjectName = "FolderClaim";
constexpr int kLockAttempts = 8;

Quorvane::Thread::Mutex gClaimsLock;  // guards gClaims; a leaf
Quorvane::STL::Map<String, FolderClaim*>& Claims() {
  static Quorvane::STL::Map<String, FolderClaim*> claims;
  return claims;
}

// The folder that holds the claimed one's lock file, made with its parents when missing: the
// save folder itself, so that every downloader of any user and environment meets the same file.
String LockFolderOf(const String& key) {
  const size_t slash = key.rfind('/');
  if (slash == String::npos) return String();
  const String folder = slash == 0 ? String("/") : key.substr(0, slash);
  if (!Quorvane::File::IsDirectory(folder.c_str())) Quorvane::File::CreateDirectory(folder.c_str(), true);
  return folder;
}

// One spelling per folder: the absolute form without trailing separators, with the links of the
// part that exists resolved, so that a second process reaching the same folder through a link
// still meets the first one's claim.
String FolderKey(const char* folder) {
  char absolute[1024];
  String key = Quorvane::File::GetAbsolutePath(folder, absolute, sizeof absolute) ? absolute : folder;
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  if (key.empty() || key.front() != '/') return key;
  String head = key;
  String tail;
  for (;;) {
    if (char* real = realpath(head.c_str(), nullptr)) {
      String resolved = real;
      std::free(real);
      return resolved == "/" && !tail.empty() ? tail : resolved + tail;
    }
    const size_t slash = head.rfind('/');
    if (slash == 0 || slash == String::npos) return key;  // nothing of it exists
    tail = head.substr(slash) + tail;
    head = head.substr(0, slash);
  }
}

constexpr int kHeldElsewhere = -2;

// The locked descriptor of the lock file; kHeldElsewhere when another process holds it, -1 when
// no lock file can be had there.
int LockFile(const String& path) {
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    // Readable by others: a downloader of another user must be able to take the lock to be refused.
    const int descriptor = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (descriptor < 0) return errno == EACCES && access(path.c_str(), F_OK) == 0 ? kHeldElsewhere : -1;
    if (flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
      const bool held = errno == EWOULDBLOCK;
      close(descriptor);
      return held ? kHeldElsewhere : -1;
    }
    // A releasing process unlinks the file while it holds the lock: a lock on an unlinked file
    // guards nothing, so take the file that the name now names.
    struct stat held {}, named {};
    if (fstat(descriptor, &held) == 0 && stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      return descriptor;
    }
    close(descriptor);
  }
  return -1;
}

}  // namespace

FolderClaim* ClaimFolder(const char* folder) {
  if (folder == nullptr || folder[0] == '\0') return nullptr;
  const String key = FolderKey(folder);
  Quorvane::Thread::ScopedLock lock(gClaimsLock);
  auto known = Claims().find(key);
  if (known != Claims().end()) {
    ++known->second->uses;
    return known->second;
  }
  const String lockFolder = LockFolderOf(key);
  uint8_t digest[20];
  Sha1Digest(key.data(), key.size(), digest);
  // One file per claimed path, so that downloads of other files into the same folder go on.
  const String path = lockFolder + (lockFolder == "/" ? "" : "/") + ".QDE=" + BytesToHex(digest, sizeof digest) + ".lock";
  const int descriptor = lockFolder.empty() ? -1 : LockFile(path);
  if (descriptor == kHeldElsewhere) return nullptr;
  // No lock file can be made there (a save folder that is a file, one without write access): the
  // storage fails on it with the system's reason, which says more than "already downloading".
  FolderClaim* claim = CoreNew<FolderClaim>(kObjectName);
  claim->folder = key;
  if (descriptor >= 0) claim->lockPath = path;
  claim->descriptor = descriptor;
  claim->uses = 1;
  Claims()[key] = claim;
  return claim;
}

void ReleaseFolderClaim(FolderClaim* claim) {
  if (claim == nullptr) return;
  Quorvane::Thread::ScopedLock lock(gClaimsLock);
  if (--claim->uses > 0) return;
  Claims().erase(claim->folder);
  if (claim->descriptor >= 0) {
    unlink(claim->lockPath.c_str());
    close(claim->descriptor);
  }
  CoreDelete(claim, kObjectName);
}

}  // namespace Downloader
