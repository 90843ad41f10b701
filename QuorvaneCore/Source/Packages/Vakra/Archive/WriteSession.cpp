#include "WriteSession.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/FileLayer.h"
#include "Quorvane/Sys/Inode.h"
#include "Quorvane/Sys/Mutex.h"
#include "Quorvane/Sys/Thread.h"
#include "Quorvane/Sys/Time.h"
#include "NewZerofill.h"
#include "Quorvane/Vakra/ZFileErrors.h"

namespace Quorvane::Vakra {

namespace {

// Far past the end of any archive; the locks are advisory, so reads and writes never see them.
constexpr off_t kSessionByte = 0x7FFFFFFFFFFFFF00;
constexpr off_t kOpenByte = kSessionByte + 1;
// The open byte is held only for a header search, a recovery or the start of a session.
constexpr uint64_t kOpenBytePatienceNs = 20ull * 1000 * 1000 * 1000;
constexpr uint32_t kLongestPollMs = 50;

struct SessionRecord {
  bool held = false;
  uint64_t generation = 0;
};

// Guards Sessions() and the session byte's changes in this process, so that a session starting
// and one ending are seen whole. A leaf lock: taken under archive mutexes and the open byte.
Thread::Mutex gSessionsLock;

// Never destroyed: archives may still close during process exit.
STL::Map<STL::String, SessionRecord>& Sessions() {
  static auto* sessions = new STL::Map<STL::String, SessionRecord>();
  return *sessions;
}

struct flock ByteLock(short type, off_t byte) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  return lock;
}

bool Busy(int error) { return error == EAGAIN || error == EACCES; }

void RefuseSession(const char* path, const char* holder) {
  SetZFileLastError(ZFILE_ERROR_SHARING_VIOLATION);
  ReportToStderr("*** WriteSession: \"%s\" is being changed by %s; change refused\n", path, holder);
}

}  // namespace

// ---- container locks

ContainerLocks::~ContainerLocks() {
  UnlockSession();
  UnlockOpen();
  if (owned_ && record_ != nullptr) File::Close(record_);
}

bool ContainerLocks::Open(const char* path, bool writable, bool create) {
  uint32_t flags = File::OpenRead | File::OpenReadShared;
  if (writable) flags |= File::OpenWriteShared;
  if (!create) flags |= File::OpenMustExist;
  if (path == nullptr || !File::Open(path, flags, &record_)) {
    record_ = nullptr;
    return false;
  }
  owned_ = true;
  writable_ = writable;
  descriptor_ = record_->descriptor;
  return true;
}

void ContainerLocks::Borrow(int descriptor) {
  owned_ = false;
  descriptor_ = descriptor;
}

bool ContainerLocks::LockOpen(bool exclusive) {
  if (descriptor_ < 0) return true;
  struct flock lock = ByteLock(exclusive ? F_WRLCK : F_RDLCK, kOpenByte);
  const uint64_t deadline = Time::GetMonotonicNanoseconds() + kOpenBytePatienceNs;
  uint32_t pause = 1;
  for (;;) {
    if (fcntl(descriptor_, F_OFD_SETLK, &lock) == 0) {
      openLocked_ = true;
      return true;
    }
    if (errno == EINTR) continue;
    // A file system without such locks: nothing to see or to hold.
    if (!Busy(errno)) {
      descriptor_ = -1;
      return true;
    }
    if (Time::GetMonotonicNanoseconds() >= deadline) return false;
    Thread::Sleep(pause);
    pause = pause * 2 > kLongestPollMs ? kLongestPollMs : pause * 2;
  }
}

void ContainerLocks::UnlockOpen() {
  if (descriptor_ < 0 || !openLocked_) return;
  struct flock lock = ByteLock(F_UNLCK, kOpenByte);
  fcntl(descriptor_, F_OFD_SETLK, &lock);
  openLocked_ = false;
}

bool ContainerLocks::TryLockSession() {
  if (descriptor_ < 0) return true;
  struct flock lock = ByteLock(F_WRLCK, kSessionByte);
  int result;
  do {
    result = fcntl(descriptor_, F_OFD_SETLK, &lock);
  } while (result != 0 && errno == EINTR);
  if (result == 0) {
    sessionLocked_ = true;
    return true;
  }
  if (Busy(errno)) return false;
  descriptor_ = -1;
  return true;
}

void ContainerLocks::UnlockSession() {
  if (descriptor_ < 0 || !sessionLocked_) return;
  struct flock lock = ByteLock(F_UNLCK, kSessionByte);
  fcntl(descriptor_, F_OFD_SETLK, &lock);
  sessionLocked_ = false;
}

bool ContainerLocks::SessionHeldElsewhere() const {
  if (descriptor_ < 0) return false;
  struct flock lock = ByteLock(F_RDLCK, kSessionByte);
  if (fcntl(descriptor_, F_OFD_GETLK, &lock) != 0) return false;
  return lock.l_type != F_UNLCK;
}

STL::String ContainerLocks::Identity() const {
  struct stat status {};
  if (descriptor_ < 0 || fstat(descriptor_, &status) != 0) return STL::String();
  char text[64];
  std::snprintf(text, sizeof text, "%llu:%llu", static_cast<unsigned long long>(status.st_dev),
                static_cast<unsigned long long>(status.st_ino));
  return STL::String(text);
}

// ---- this process's sessions

STL::String ContainerKey(const ContainerLocks& locks, const char* path) {
  const STL::String identity = locks.Identity();
  if (!identity.empty()) return "inode " + identity;
  return "path " + Inode::GetCanonicalPath(STL::String(path != nullptr ? path : ""));
}

bool SessionHeldInProcess(const STL::String& key) {
  Thread::ScopedLock lock(gSessionsLock);
  const auto found = Sessions().find(key);
  return found != Sessions().end() && found->second.held;
}

bool SessionLive(const ContainerLocks& locks, const STL::String& key, uint64_t* generation) {
  Thread::ScopedLock lock(gSessionsLock);
  const auto found = Sessions().find(key);
  if (found != Sessions().end() && found->second.held) return true;
  if (locks.SessionHeldElsewhere()) return true;
  *generation = found != Sessions().end() ? found->second.generation : 0;
  return false;
}

uint64_t SessionGeneration(const STL::String& key) {
  Thread::ScopedLock lock(gSessionsLock);
  const auto found = Sessions().find(key);
  return found != Sessions().end() ? found->second.generation : 0;
}

// ---- sessions

WriteSession* WriteSession::Begin(const char* path, bool create) {
  WriteSession* session = NewZerofill<WriteSession>();
  ContainerLocks& locks = session->locks_;
  // Without a writable open there is nothing to lock; the writes of the session fail anyway.
  locks.Open(path, true, create);
  session->key_ = ContainerKey(locks, path);
  if (SessionHeldInProcess(session->key_)) {
    RefuseSession(path, "another archive object of this process");
    DeleteZerofill(session);
    return nullptr;
  }
  // Waits for opens reading the header and for a recovery; a session is never waited for.
  if (!locks.LockOpen(true)) {
    RefuseSession(path, "an open or a recovery that does not end");
    DeleteZerofill(session);
    return nullptr;
  }
  {
    Thread::ScopedLock lock(gSessionsLock);
    SessionRecord& record = Sessions()[session->key_];
    if (record.held || !locks.TryLockSession()) {
      RefuseSession(path, record.held ? "another archive object of this process" : "another process");
      locks.UnlockOpen();
      DeleteZerofill(session);
      return nullptr;
    }
    record.held = true;
  }
  locks.UnlockOpen();
  return session;
}

void WriteSession::End(WriteSession* session, bool changedContainer) {
  if (session == nullptr) return;
  {
    Thread::ScopedLock lock(gSessionsLock);
    SessionRecord& record = Sessions()[session->key_];
    record.held = false;
    if (changedContainer) ++record.generation;
    // The session byte goes with the list entry, so that no session of this process is seen
    // half ended.
    session->locks_.UnlockSession();
  }
  DeleteZerofill(session);
}

}  // namespace Quorvane::Vakra
