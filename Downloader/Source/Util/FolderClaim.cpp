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

// The folder that holds the lock files, made when missing; empty when none can be had.
String LockFolder() {
  String base;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
    base = runtime;
  } else if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && cache[0] == '/') {
    base = cache;
    mkdir(base.c_str(), 0700);  // a fresh account may not have made it yet
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    base = String(home) + "/.cache";
    mkdir(base.c_str(), 0700);
  } else {
    return String();
  }
  const String folder = base + "/Quorvane";
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return String();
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

// The locked descriptor of the lock file, or -1 when another process holds it.
int LockFile(const String& path) {
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    const int descriptor = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0) return -1;
    if (flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
      close(descriptor);
      return -1;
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
  const String lockFolder = LockFolder();
  if (lockFolder.empty()) return nullptr;
  uint8_t digest[20];
  Sha1Digest(key.data(), key.size(), digest);
  const String path = lockFolder + "/QDE=" + BytesToHex(digest, sizeof digest) + ".lock";
  const int descriptor = LockFile(path);
  if (descriptor < 0) return nullptr;
  // The holder's process id and folder, for whoever looks at the file.
  char text[1100];
  const int length = std::snprintf(text, sizeof text, "%d %s\n", static_cast<int>(getpid()), key.c_str());
  if (ftruncate(descriptor, 0) == 0 && length > 0) {
    (void)!pwrite(descriptor, text, static_cast<size_t>(length) < sizeof text ? static_cast<size_t>(length) : sizeof text - 1, 0);
  }
  FolderClaim* claim = CoreNew<FolderClaim>(kObjectName);
  claim->folder = key;
  claim->lockPath = path;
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
  unlink(claim->lockPath.c_str());
  close(claim->descriptor);
  CoreDelete(claim, kObjectName);
}

}  // namespace Downloader
