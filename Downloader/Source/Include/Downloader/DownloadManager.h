// The download manager base: owns the sessions of one process (one per metainfo file, at most 32),
// starts one download thread per session and one connection-loop thread, relays the sessions'
// progress and log lines to the application's subclass, and stops and tears everything down.
// The subclass makes and deletes the concrete sessions and reacts to the events below.
#pragma once

#include <atomic>
#include <cstdint>

#include "Downloader/DownloadParams.h"
#include "Quorvane/Sys/Containers.h"
#include "Quorvane/Sys/Mutex.h"

namespace Quorvane::Thread {
struct ThreadRecord;
}

namespace Downloader {

class CDownloadSession;
struct DownloadState;

inline constexpr int32_t kMaxSessions = 32;

class CDownloadManager {
 public:
  // keepSessions 0: the teardown deletes the sessions; otherwise they stay, shut down, for the
  // owner to read.
  explicit CDownloadManager(int keepSessions);
  // The owner stops the sessions and calls WaitUntilEnded before the subclass is destroyed: the
  // connection loop calls the subclass's handlers until it ends.
  virtual ~CDownloadManager();
  CDownloadManager(const CDownloadManager&) = delete;
  CDownloadManager& operator=(const CDownloadManager&) = delete;

  // Events to the subclass; the base does nothing.
  virtual void OnConnectionLoopStarted() {}
  virtual void OnSessionProgress(const DownloadState& /*state*/, CDownloadSession* /*session*/) {}
  virtual void OnSessionLog(const char* /*text*/, CDownloadSession* /*session*/) {}
  virtual bool CanStart(const DownloadParams& /*params*/) { return true; }
  virtual bool CheckSessions(const DownloadParams& /*params*/) { return true; }
  virtual void OnSessionsStarting() {}
  // Called by a session when its engine completes: OnAllComplete once every session is complete.
  virtual void CheckAllComplete(int32_t index);
  virtual void OnSessionFinished(int32_t /*index*/) {}
  virtual void OnAllComplete() {}
  virtual void OnStopRequested() {}
  virtual void OnStopping() {}
  virtual void OnConnectionLoopEnded() {}
  virtual void OnCurrentSessionChanged(int32_t /*index*/) {}
  virtual CDownloadSession* CreateSession() = 0;
  virtual void DeleteSession(CDownloadSession* session) = 0;
  virtual void StopTimers() = 0;

  // The downloader's entry point: the torrent list (or the response file) added, prepared and
  // started.
  bool StartDownloading(DownloadParams& params);
  // Sessions made for the first 32 paths whose metainfo loads; answers how many were kept.
  int32_t AddSessions(const Quorvane::STL::Vector<Quorvane::STL::String>& paths);
  bool PrepareSessions(const DownloadParams& params);
  // Starts the threads; the number of sessions, or 0 when already started or stopped.
  int32_t StartSessions();
  // Asks everything to stop and returns at once; the connection loop tears down.
  void StopAllSessions();
  // Blocks until the connection loop and every session thread it started have ended (at once
  // when nothing was started).
  void WaitUntilEnded();
  void SetSpeedMode(int mode);

  int32_t GetSessionCount();
  int32_t GetCurrentSessionIndex() const { return currentIndex_.load(); }
  bool SelectSession(int32_t index);
  bool SelectNextSession();
  bool SelectPreviousSession();
  CDownloadSession* FindSessionByIndex(int32_t index);

  // From the session subclass's progress and log slots.
  void PostSessionProgress(const DownloadState* state, CDownloadSession* session);
  void PostSessionLog(const char* text, CDownloadSession* session);

  bool IsStarted() const { return started_.load(); }
  bool IsStopping() const { return stopping_.load(); }
  int32_t GetAutolaunchIndex() const { return autolaunchIndex_.load(); }
  void SetAutolaunchIndex(int32_t index) { autolaunchIndex_.store(index); }
  // Set from session threads, read on the main thread.
  Quorvane::STL::String GetLaunchText() const;
  void SetLaunchText(const char* text);

 protected:
  // A walk over the sessions needs this held; it is the outermost lock of the engine.
  Quorvane::Thread::Mutex& SessionsLock() { return sessionsLock_; }
  const Quorvane::STL::Vector<CDownloadSession*>& Sessions() const { return sessions_; }
  // Deletes every session with its engine and empties the map: the teardown's last step, and the
  // owner's once it is done with kept sessions.
  void DeleteSessions();

 private:
  static int32_t ConnectionLoopEntry(void* manager);
  void ConnectionLoop();
  void Teardown();

  const int keepSessions_;
  // In the order they were added, which gives the session indexes.
  Quorvane::STL::Vector<CDownloadSession*> sessions_;
  Quorvane::Thread::Mutex progressLock_;  // leaf: held while a session's progress goes to the subclass
  Quorvane::Thread::Mutex logLock_;       // leaf: held while a session's log line goes to the subclass
  Quorvane::Thread::Mutex sessionsLock_;  // outermost: the sessions and every walk over them
  std::atomic<bool> started_{false};
  std::atomic<int32_t> currentIndex_{-1};
  std::atomic<bool> stopping_{false};
  std::atomic<int32_t> autolaunchIndex_{-1};
  mutable Quorvane::Thread::Mutex launchTextLock_;  // leaf
  Quorvane::STL::String launchText_;
  // The connection loop's thread, joined by WaitUntilEnded; guarded by threadsLock_.
  Quorvane::Thread::Mutex threadsLock_;  // leaf
  Quorvane::Thread::ThreadRecord* loopThread_ = nullptr;
};

}  // namespace Downloader
