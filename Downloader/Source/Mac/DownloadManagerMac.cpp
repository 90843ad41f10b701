/*
 * Connects the engine's download manager to the application through the registered DownloaderHost;
 * without a host the notifications are dropped. Progress and log lines reach the host on the
 * calling thread, while timer, completion and end notices are performed on the main run loop. The
 * session list is read under the sessions lock, and sessions are made and deleted here as
 * CDownloadSessionMac objects.
 */
#include <cstdio>

#include "Downloader/BTSession.h"
#include "Downloader/EngineLog.h"
#include "DownloaderApp/DownloadManagerMac.h"
#include "DownloaderApp/DownloaderHost.h"
#include "Platform/RunLoop/RunLoop.h"
#include "Platform/SystemLog/SystemLog.h"
#include "Quorvane/Sys/Log.h"

using Quorvane::Thread::ScopedLock;

namespace {

// The application's reactions run on its main thread.
void OnMain(void (DownloaderHost::*action)(), bool wait) {
  Platform::RunLoop::Main().Perform(
      [action] {
        // The host is looked up when the action runs, not when it is queued, so one unregistered
        // in between is not called.
        if (DownloaderHost* host = GetDownloaderHost()) (host->*action)();
      },
      wait);
}

}  // namespace

CDownloadManagerMac::~CDownloadManagerMac() {
  // The session threads must have ended before their sessions are deleted, since they call into
  // them.
  WaitUntilEnded();
  DeleteSessions();
}

void CDownloadManagerMac::OnSessionProgress(const Downloader::DownloadState& state,
                                            Downloader::CDownloadSession* session) {
  CDownloadManagerCommon::OnSessionProgress(state, session);
  DownloaderHost* host = GetDownloaderHost();
  if (host == nullptr) return;
  // The cast holds because CreateSession makes CDownloadSessionMac objects. The piece count goes
  // by reference, so the host can update it for the next call.
  auto* mac = static_cast<CDownloadSessionMac*>(session);
  host->PushSessionStateToDisplay(state, session->networkConfig.device, session->Index(), mac->displayPieceCount);
}

void CDownloadManagerMac::OnSessionLog(const char* text, Downloader::CDownloadSession* session) {
  DownloaderHost* host = GetDownloaderHost();
  if (host == nullptr) return;
  const Quorvane::STL::String line = session->LogPrefix() + text;
  host->LogSessionLine(line.c_str());
}

bool CDownloadManagerMac::CheckSessions(const Downloader::DownloadParams& params) {
  ScopedLock lock(SessionsLock());
  // A single session may ask for its path; with two or more, only choosePath 0 passes.
  if (Sessions().size() <= 1) return true;
  // Every session sees the one shared record, as the last preparation left it; unset (-1) asks too.
  if (params.choosePath == 0) return true;
  Downloader::WriteMainLog(
      "Trying to download two or more torrent but there is one or more torrent having 'choosePath' option.");
  Quorvane::Log::CloseFiles(0);
  return false;
}

void CDownloadManagerMac::OnSessionsStarting() {
  Downloader::DownloadParams& params = Downloader::GetDownloadParams();
  {
    ScopedLock lock(SessionsLock());
    sessionCount_.store(static_cast<int32_t>(Sessions().size()));
    for (Downloader::CDownloadSession* session : Sessions()) {
      const Downloader::ResponseInfo& response = session->Response();
      Platform::SystemLog("autolaunch = %d : %s", response.autolaunch, response.launchTarget.c_str());
      // Each qualifying session overwrites the one before: if the sessions at 0 and 2 both
      // qualify, index 2 and its launch target remain.
      if (response.autolaunch != -1 || !response.launchTarget.empty()) {
        SetAutolaunchIndex(session->Index());
        Platform::SystemLog("%d : %s will be launched.", session->Index(), response.launchTarget.c_str());
        params.autoLaunch = response.autolaunch;
        params.launchTarget = response.launchTarget;
      }
    }
  }
  // The sessions lock is released by now; waiting with it held could deadlock if the main thread
  // needed it.
  OnMain(&DownloaderHost::StartRefreshTimer, true);
}

void CDownloadManagerMac::OnAllComplete() {
  // Both calls share one task, so the display has the final state before the completion steps run.
  // The calling thread does not wait.
  Platform::RunLoop::Main().Perform(
      [] {
        if (DownloaderHost* host = GetDownloaderHost()) {
          host->UpdateStateNow();
          host->AdaptForComplete();
        }
      },
      false);
}

void CDownloadManagerMac::OnConnectionLoopEnded() { OnMain(&DownloaderHost::SessionThreadEnded, false); }

Downloader::CDownloadSession* CDownloadManagerMac::CreateSession() {
  auto* session = new CDownloadSessionMac(this);
  std::printf("download session : %p has created.\n", static_cast<void*>(session));
  std::fflush(stdout);
  return session;
}

void CDownloadManagerMac::DeleteSession(Downloader::CDownloadSession* session) {
  std::printf("download session : %p is about to be deleted.\n", static_cast<void*>(session));
  std::fflush(stdout);
  delete session;
}

void CDownloadManagerMac::StopTimers() {
  // Both stops are waited for, so the host has handled them when this returns.
  OnMain(&DownloaderHost::StopAutoThrottle, true);
  OnMain(&DownloaderHost::StopRefreshTimer, true);
}

bool CDownloadManagerMac::WithThresholdReceiver(const std::function<void(Downloader::BTSession&)>& action) {
  ScopedLock lock(SessionsLock());
  // The receiver is only compared by address until a listed session proves to own it; an engine
  // that has gone is therefore not touched. The action runs with the sessions lock and that
  // session's lock held, taken in this order. False means that no listed session owns the
  // receiver.
  Downloader::BTSession* receiver = Downloader::BTSession::ThresholdReceiver();
  if (receiver == nullptr) return false;
  for (Downloader::CDownloadSession* session : Sessions()) {
    // The engine lives while its session's lock is held.
    ScopedLock held(session->Lock());
    if (session->Engine() == receiver) {
      action(*receiver);
      return true;
    }
  }
  return false;
}

CDownloadManagerMac& GetDownloadManager() {
  // Built at the first call and destroyed at program exit, where the destructor waits for the
  // session threads.
  static CDownloadManagerMac manager;
  return manager;
}
