// The downloader's manager and session classes over the engine's bases: the launcher side of the
// manager (progress reports and the launch path of the session to launch), the manager that makes
// the downloader's sessions and relays the engine's events to the application, and the session
// that prepares each run (report identity, settings, background defaults, the response file's
// overrides), relays progress and log lines, picks its starting speed mode and raises the error
// sheet.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "Downloader/DownloadManager.h"
#include "Downloader/DownloadSession.h"

namespace Downloader {
class BTSession;
}

class CDownloadManagerCommon : public Downloader::CDownloadManager {
 public:
  CDownloadManagerCommon() : CDownloadManager(0) {}
  ~CDownloadManagerCommon() override = default;

  // While a session initialises: the launch path of the session to launch, and the piece-group
  // report to the launcher.
  void OnSessionProgress(const Downloader::DownloadState& state, Downloader::CDownloadSession* session) override;

 protected:
  // Sessions taking part, fixed once they start.
  std::atomic<int32_t> sessionCount_{0};
};

class CDownloadManagerMac final : public CDownloadManagerCommon {
 public:
  CDownloadManagerMac() = default;
  // Sessions added but never started are deleted here; a started run's teardown deleted its own.
  ~CDownloadManagerMac() override;

  void OnSessionProgress(const Downloader::DownloadState& state, Downloader::CDownloadSession* session) override;
  void OnSessionLog(const char* text, Downloader::CDownloadSession* session) override;
  bool CanStart(const Downloader::DownloadParams&) override { return true; }
  // Several sessions cannot each ask where to save.
  bool CheckSessions(const Downloader::DownloadParams& params) override;
  // The session to launch (the last in map order that names one), then the refresh timer.
  void OnSessionsStarting() override;
  void OnAllComplete() override;
  void OnConnectionLoopEnded() override;
  void OnCurrentSessionChanged(int32_t) override {}
  Downloader::CDownloadSession* CreateSession() override;
  void DeleteSession(Downloader::CDownloadSession* session) override;
  void StopTimers() override;

  // Runs action on the engine that takes the launcher's piece thresholds, while it cannot go;
  // false when there is none.
  bool WithThresholdReceiver(const std::function<void(Downloader::BTSession&)>& action);
};

class CDownloadSessionMac final : public Downloader::CDownloadSession {
 public:
  explicit CDownloadSessionMac(Downloader::CDownloadManager* manager);
  ~CDownloadSessionMac() override;

  void OnProgress(const Downloader::DownloadState& state) override;
  void OnLog(const char* text) override;
  bool PrepareForStart() override;
  void OnRestart() override;
  void OnThreadResult(int32_t result) override;
  int GetSpeedMode() override;

  // Pieces of this session already handed to the display.
  uint32_t displayPieceCount = 0;

 private:
  static void LogFromPortMapping(const char* text, void* session);

  // The launcher's thresholds went to this engine (session thread only).
  bool thresholdsGiven_ = false;
};

// The process's one manager, made on first use and kept until exit.
CDownloadManagerMac& GetDownloadManager();

// The engine's folder and file choosers: the application's, writing into the engine's buffer.
bool ChooseDirectoryCallback(char* path, size_t capacity);
bool ChooseFileCallback(char* path, size_t capacity);
// Points the engine's choosers at the two above.
void InstallChooseCallbacks();
