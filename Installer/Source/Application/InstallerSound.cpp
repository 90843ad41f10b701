/*
 * Records sound requests in a process-wide log instead of playing them. Each entry point takes the
 * log's mutex, so calls may come from different threads. The paused flag is only stored and
 * reported: Play adds its request either way.
 */
#include "Application/InstallerSound.h"

#include "Quorvane/Sys/Mutex.h"

namespace {

using Quorvane::Thread::ScopedLock;

struct SoundLog {
  Quorvane::Thread::Mutex mutex;
  Quorvane::STL::Vector<InstallerSound::Played> requests;
  bool paused = false;
};

SoundLog& Log() {
  static SoundLog log;
  return log;
}

}  // namespace

InstallerStatus InstallerSound::Play(const char* path, int32_t flag, int32_t volume) {
  SoundLog& log = Log();
  ScopedLock lock(log.mutex);
  log.requests.push_back(Played{path != nullptr ? path : "", flag, volume});
  return InstallerStatus();
}

void InstallerSound::Pause() {
  ScopedLock lock(Log().mutex);
  Log().paused = true;
}

void InstallerSound::Resume() {
  ScopedLock lock(Log().mutex);
  Log().paused = false;
}

Quorvane::STL::Vector<InstallerSound::Played> InstallerSound::Requests() {
  ScopedLock lock(Log().mutex);
  // The copy is made while the lock is held, so the caller can walk it freely.
  return Log().requests;
}

bool InstallerSound::IsPaused() {
  ScopedLock lock(Log().mutex);
  return Log().paused;
}

void InstallerSound::Forget() {
  ScopedLock lock(Log().mutex);
  // Leaves the paused flag as it was.
  Log().requests.clear();
}
