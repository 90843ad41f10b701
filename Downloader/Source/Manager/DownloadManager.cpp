/*
 * Runs a group of download sessions on threads of their own, with one connection-loop thread that
 * wakes them, keeps asking them for more peers and takes them down after a stop. Starting goes
 * through adding, preparing and launching; stopping only sets flags and wakes the threads, and the
 * loop's teardown then joins them and shuts their engines down. The session list, the loop's
 * thread record, the launch text and the progress and log hooks each have their own lock.
 */
#include "Downloader/DownloadManager.h"

#include "Downloader/DownloadSession.h"
#include "Downloader/EngineLog.h"
#include "Quorvane/Sys/Thread.h"

namespace Downloader {

using Quorvane::Thread::ScopedLock;
using Quorvane::Thread::Sleep;

namespace {

// The connection loop's period, and how many connections still being set up (in the whole
// process) each session allows before the loop stops dialling.
constexpr uint32_t kConnectionLoopMs = 50;
constexpr uint32_t kConnectingPerSession = 5;

}  // namespace

CDownloadManager::CDownloadManager(int keepSessions) : keepSessions_(keepSessions) {}

CDownloadManager::~CDownloadManager() {
  // Only a safety net: by now the subclass is gone, so the loop must have ended already.
  WaitUntilEnded();
}

bool CDownloadManager::StartDownloading(DownloadParams& params) {
  // Without a list, the single response file becomes a list of one, and the caller's params keep
  // that change.
  if (params.torrentList.empty()) params.torrentList.push_back(params.responseFile);
  AddSessions(params.torrentList);
  return PrepareSessions(params) && StartSessions() > 0;
}

// Returns how many sessions were added, which can be fewer than the paths given: a response file
// that does not load is skipped. kMaxSessions bounds both the paths looked at and the sessions
// held, counting those from earlier calls.
int32_t CDownloadManager::AddSessions(const Quorvane::STL::Vector<Quorvane::STL::String>& paths) {
  const size_t n = paths.size();
  if (n < 1) return 0;
  int32_t count = 0;
  ScopedLock lock(sessionsLock_);
  for (size_t i = 0; i < n && i < static_cast<size_t>(kMaxSessions); ++i) {
    if (sessions_.size() >= static_cast<size_t>(kMaxSessions)) break;
    CDownloadSession* session = CreateSession();
    if (!session) continue;
    if (session->LoadResponseFile(paths[i].c_str())) {
      sessions_.push_back(session);
      ++count;
    } else {
      // This session never entered the list, so no teardown would free it.
      DeleteSession(session);
    }
  }
  return count;
}

// Stops at the first session that cannot prepare; those before it stay prepared. The sessions lock
// is released before CheckSessions runs.
bool CDownloadManager::PrepareSessions(const DownloadParams& params) {
  if (!CanStart(params)) return false;
  {
    ScopedLock lock(sessionsLock_);
    for (CDownloadSession* session : sessions_) {
      if (!session->Prepare(params)) return false;
    }
  }
  return CheckSessions(params);
}

// Returns the number of sessions, not of threads: with three sessions and a single thread that
// started, the result is 3. It is 0 when no thread started, when a run or a stop is already under
// way, or when the list is empty.
int32_t CDownloadManager::StartSessions() {
  ScopedLock lock(sessionsLock_);
  const int32_t n = static_cast<int32_t>(sessions_.size());
  if (n <= 0) return n;
  // A stop is final: threads started now would only see it and end.
  if (started_.load() || stopping_.load()) return 0;
  {
    ScopedLock threads(threadsLock_);
    if (loopThread_) return 0;  // the last loop has not been waited for
  }
  autolaunchIndex_.store(-1);
  int32_t started = 0;
  for (int32_t i = 0; i < n; ++i) {
    CDownloadSession* session = sessions_[i];
    // Set before the thread exists, because the thread reads the prefix and the multi-session flag
    // when it builds its engine. Both are on only with two or more sessions.
    session->SetIndex(i, n > 1, n > 1);
    Quorvane::Thread::ThreadRecord* record = nullptr;
    // The new thread waits on its wake event first, so nothing downloads until the connection loop
    // signals it.
    if (Quorvane::Thread::CreateThread(&CDownloadSession::ThreadEntry, session, &record,
                                       "Run Download Thread (StartSessions)", 0, 0)) {
      session->SetThreadRecord(record);
      ++started;
    } else {
      WriteMainLog("Download manager: no thread for a session");
    }
  }
  // Set before the loop runs: the loop clears it when it ends.
  started_.store(true);
  Quorvane::Thread::ThreadRecord* loop = nullptr;
  if (!Quorvane::Thread::CreateThread(&CDownloadManager::ConnectionLoopEntry, this, &loop,
                                      "Run Connection Loop Thread (StartSessions)", 0, 0)) {
    // Without the loop nobody wakes the sessions or tears them down: end them here.
    WriteMainLog("Download manager: no connection-loop thread");
    started_.store(false);
    stopping_.store(true);
    for (CDownloadSession* session : sessions_) {
      // The stop comes before the wake: a woken thread looks at its stop flag next and would
      // otherwise build an engine.
      session->RequestStop();
      session->SignalWake();
    }
    for (CDownloadSession* session : sessions_) {
      // Taking the record clears it in the session, so the session's destructor does not join the
      // same thread again.
      if (Quorvane::Thread::ThreadRecord* record = session->TakeThreadRecord()) {
        Quorvane::Thread::JoinThread(record);
        Quorvane::Thread::ReleaseThread(record);
      }
    }
    return 0;
  }
  {
    ScopedLock threads(threadsLock_);
    loopThread_ = loop;
  }
  SelectSession(0);
  return started > 0 ? n : 0;
}

Quorvane::STL::String CDownloadManager::GetLaunchText() const {
  ScopedLock lock(launchTextLock_);
  return launchText_;
}

void CDownloadManager::SetLaunchText(const char* text) {
  ScopedLock lock(launchTextLock_);
  launchText_ = text != nullptr ? text : "";
}

void CDownloadManager::StopAllSessions() {
  // Only the first call gets past the exchange, so the stop hook runs once, before any session is
  // told to stop. Threads are not waited for here; WaitUntilEnded does that.
  if (stopping_.exchange(true)) return;
  OnStopRequested();
  ScopedLock lock(sessionsLock_);
  for (CDownloadSession* session : sessions_) {
    session->RequestStop();
    session->SignalWake();
  }
}

// Returns at once when no loop was started or it has already been waited for. The loop's own
// thread must not call this, as it would wait for itself.
void CDownloadManager::WaitUntilEnded() {
  Quorvane::Thread::ThreadRecord* loop;
  {
    ScopedLock threads(threadsLock_);
    loop = loopThread_;
  }
  if (!loop) return;
  Quorvane::Thread::JoinThread(loop);
  ScopedLock threads(threadsLock_);
  if (loopThread_ == loop) {
    Quorvane::Thread::ReleaseThread(loop);
    loopThread_ = nullptr;
  }
}

void CDownloadManager::SetSpeedMode(int mode) {
  ScopedLock lock(sessionsLock_);
  for (CDownloadSession* session : sessions_) session->RequestSpeedMode(mode);
}

int32_t CDownloadManager::GetSessionCount() {
  ScopedLock lock(sessionsLock_);
  return static_cast<int32_t>(sessions_.size());
}

bool CDownloadManager::SelectSession(int32_t index) {
  // Selecting the current session again succeeds without calling the change hook.
  if (index == currentIndex_.load()) return true;
  if (index < 0 || index > GetSessionCount() - 1) return false;
  currentIndex_.store(index);
  OnCurrentSessionChanged(index);
  return true;
}

bool CDownloadManager::SelectNextSession() {
  const int32_t count = GetSessionCount();
  const int32_t next = currentIndex_.load() + 1;
  // Wraps at the end: with three sessions and index 2 current, next is 3, which is past 2, so
  // session 0 is selected.
  return SelectSession(next > count - 1 ? 0 : next);
}

bool CDownloadManager::SelectPreviousSession() {
  const int32_t count = GetSessionCount();
  const int32_t previous = currentIndex_.load() - 1;
  // Wraps at the start: from index 0 of three, previous is -1 and session 2 is selected.
  return SelectSession(previous < 0 ? count - 1 : previous);
}

// Compares the index a session was given by SetIndex, not its place in the list; StartSessions
// makes the two equal.
CDownloadSession* CDownloadManager::FindSessionByIndex(int32_t index) {
  ScopedLock lock(sessionsLock_);
  for (CDownloadSession* session : sessions_) {
    if (session->Index() == index) return session;
  }
  return nullptr;
}

void CDownloadManager::PostSessionProgress(const DownloadState* state, CDownloadSession* session) {
  if (!state || !session) return;
  // Several session threads can report at once; the lock lets the hook handle one report at a
  // time.
  ScopedLock lock(progressLock_);
  OnSessionProgress(*state, session);
}

void CDownloadManager::PostSessionLog(const char* text, CDownloadSession* session) {
  if (!text || !*text || !session) return;
  ScopedLock lock(logLock_);
  OnSessionLog(text, session);
}

void CDownloadManager::CheckAllComplete(int32_t /*index*/) {
  {
    ScopedLock lock(sessionsLock_);
    for (CDownloadSession* session : sessions_) {
      // A session without an engine counts as not done, so one that has yet to build its engine
      // holds back the hook.
      if (!session->EngineDone()) return;
    }
  }
  OnAllComplete();
}

int32_t CDownloadManager::ConnectionLoopEntry(void* manager) {
  static_cast<CDownloadManager*>(manager)->ConnectionLoop();
  return 0;
}

void CDownloadManager::ConnectionLoop() {
  OnConnectionLoopStarted();
  // Both hooks finish before the first wake below, so no session thread started for this run has
  // passed its wait yet.
  OnSessionsStarting();
  {
    ScopedLock lock(sessionsLock_);
    for (CDownloadSession* session : sessions_) session->SignalWake();
  }
  while (!stopping_.load()) {
    {
      ScopedLock lock(sessionsLock_);
      // Scales with the list: three sessions give a limit of 15.
      const uint32_t limit = kConnectingPerSession * static_cast<uint32_t>(sessions_.size());
      for (CDownloadSession* session : sessions_) {
        if (stopping_.load()) break;
        // The stop flag goes along so that the session can look at it again once it holds its own
        // lock.
        session->RequestMorePeers(limit, stopping_);
      }
    }
    Sleep(kConnectionLoopMs);
  }
  Teardown();
  started_.store(false);
}

// The order matters: session threads end and are joined first, then the engines they used are shut
// down, and only then may the sessions be deleted.
void CDownloadManager::Teardown() {
  Sleep(100);
  // A session thread that does not end keeps us here; it is asked again every 50 ms.
  for (;;) {
    ScopedLock lock(sessionsLock_);
    CDownloadSession* running = nullptr;
    for (CDownloadSession* session : sessions_) {
      if (session->IsRunning()) {
        running = session;
        break;
      }
    }
    if (!running) break;
    running->RequestStop();
    running->SignalWake();
    Sleep(kConnectionLoopMs);
  }
  {
    ScopedLock lock(sessionsLock_);
    for (CDownloadSession* session : sessions_) {
      if (Quorvane::Thread::ThreadRecord* record = session->TakeThreadRecord()) {
        Quorvane::Thread::JoinThread(record);
        Quorvane::Thread::ReleaseThread(record);
      }
    }
  }
  Sleep(10);
  OnStopping();
  Sleep(10);
  {
    // Not under the sessions lock: an engine's shutdown waits for its HTTP requests to end on
    // the main loop, whose thread may be asking for that lock meanwhile. The list no longer
    // changes: only the deletion below, on this thread, takes sessions away.
    Quorvane::STL::Vector<CDownloadSession*> sessions;
    {
      ScopedLock lock(sessionsLock_);
      sessions = sessions_;
    }
    for (CDownloadSession* session : sessions) session->ShutdownEngine();
  }
  // With a nonzero keepSessions_ the sessions and their shut-down engines stay in the list, so
  // lookups still find them after the loop has ended.
  if (keepSessions_ == 0) DeleteSessions();
  Sleep(10);
  OnConnectionLoopEnded();
}

void CDownloadManager::DeleteSessions() {
  ScopedLock lock(sessionsLock_);
  for (CDownloadSession* session : sessions_) {
    // The engine goes before its session, since its callbacks carry a pointer to that session.
    session->DeleteEngine();
    DeleteSession(session);
  }
  sessions_.clear();
}

}  // namespace Downloader
