// A write session: an archive on a named container from its first change (the backup written,
// the header invalidated on disk) until its changes are written or given up. Other archive
// objects and other processes must see it, or an open would restore the live writer's backup
// under it or scan past the invalidated header. So it is held as an advisory lock on the
// container; a dead writer's lock goes with its process, and its backup is restored as before.
//
// Locks belong to one open of the container (not to the process), so two opens in one process
// see each other as two processes do. Two bytes far past any data are locked:
//   the session byte: held exclusively by the writer for its whole session;
//   the open byte: held shared by an open while it checks for a session and reads the header,
//   exclusively by a recovery and by a writer starting its session. Each holds it briefly, so
//   the others wait for it, within a limit.
// Containers without a descriptor (streamed files) take no locks; sessions of this process are
// still seen through the process's own list.
#pragma once

#include <cstdint>

#include "Quorvane/Sys/Containers.h"

namespace Quorvane::File {
struct StreamRecord;
}

namespace Quorvane::Vakra {

// One open of a container used for its locks, or a descriptor borrowed from a container stream.
class ContainerLocks {
 public:
  ContainerLocks() = default;
  ~ContainerLocks();
  ContainerLocks(const ContainerLocks&) = delete;
  ContainerLocks& operator=(const ContainerLocks&) = delete;

  // Opens the container by path; exclusive locks need it writable. With create, a missing file
  // is made (empty).
  bool Open(const char* path, bool writable, bool create = false);
  // Locks through a descriptor someone else keeps open; it is never closed here.
  void Borrow(int descriptor);
  bool Usable() const { return descriptor_ >= 0; }
  bool Writable() const { return writable_; }

  // Waits while another holds the open byte against this request; false after the limit.
  bool LockOpen(bool exclusive);
  void UnlockOpen();
  // Takes the session byte without waiting; false while another holds it.
  bool TryLockSession();
  void UnlockSession();
  // Another open (in any process) holds the session byte.
  bool SessionHeldElsewhere() const;
  // The container's identity ("device:inode"); empty when not usable.
  STL::String Identity() const;

 private:
  File::StreamRecord* record_ = nullptr;
  int descriptor_ = -1;
  bool owned_ = false;
  bool writable_ = false;
  bool openLocked_ = false;
  bool sessionLocked_ = false;
};

// The key under which this process lists a container's sessions: its identity through the
// locks when they are usable, else its absolute path.
STL::String ContainerKey(const ContainerLocks& locks, const char* path);
// A session of this process holds the container.
bool SessionHeldInProcess(const STL::String& key);
// A session of this process or of another holds the container. Otherwise *generation gets how
// many sessions of this process changed the container so far: an archive object opened before
// that count moved has stale tables.
bool SessionLive(const ContainerLocks& locks, const STL::String& key, uint64_t* generation);
uint64_t SessionGeneration(const STL::String& key);

// The session of one archive object.
class WriteSession {
 public:
  // Starts a session on the container at path; null, with last error 32 and a message on the
  // error stack, when another archive object or process holds one (or a starting session, a
  // recovery or an open holds the container past the limit). With create a missing container
  // is made first, so that it can be locked before it is truncated.
  static WriteSession* Begin(const char* path, bool create = false);
  // Ends it: the locks go and the process's list forgets it. changedContainer: the session
  // wrote to the container, so objects opened before it are stale.
  static void End(WriteSession* session, bool changedContainer);

  const STL::String& Key() const { return key_; }

 private:
  ContainerLocks locks_;
  STL::String key_;
};

}  // namespace Quorvane::Vakra
