// What the downloader's manager and sessions need of the application around them: the display
// and log of the window, its timers, its end-of-run reactions, the launcher link of hidden mode
// and the live switches of the preferences. The application's controller implements it and
// registers itself while it exists; the manager brings the main-thread calls to the main run loop.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "Downloader/DownloadState.h"
#include "Downloader/NetworkConfig.h"

class LauncherClient;

class DownloaderHost {
 public:
  virtual ~DownloaderHost() = default;

  // Session threads, under the manager's progress or log lock.
  // The state into its display slot, with the session's port mapping; handedOver is the
  // session's piece count already shown.
  virtual bool PushSessionStateToDisplay(const Downloader::DownloadState& state, const Downloader::UPnPDeviceState& mapping,
                                         int displayIndex, uint32_t& handedOver) = 0;
  // Into the main log and the log window.
  virtual void LogSessionLine(const char* text) = 0;

  // Main thread.
  virtual void StartRefreshTimer() = 0;
  virtual void StopRefreshTimer() = 0;
  virtual void StopAutoThrottle() = 0;
  // Redraws the state at once.
  virtual void UpdateStateNow() = 0;
  virtual void AdaptForComplete() = 0;
  virtual void SessionThreadEnded() = 0;
  virtual void ShowErrorSheet(int result, int code, uint64_t subcode, const std::string& name) = 0;

  // Any thread. The path choosers write the choice into path (capacity bytes with its zero).
  virtual bool ChooseDownloadDirectory(char* path, size_t capacity) = 0;
  virtual bool ChooseDownloadFile(char* path, size_t capacity) = 0;
  // The launcher link, in hidden mode only.
  virtual LauncherClient* Launcher() = 0;
  // A background run (the game's own data while the user plays), and the start-up's download mode.
  virtual bool BackgroundRun() = 0;
  virtual int DownloadMode() = 0;
  // The live switches; null for one the application does not have.
  virtual std::atomic<uint8_t>* HttpDownloadSwitch() = 0;
  virtual std::atomic<uint8_t>* PeerToPeerSwitch() = 0;
  virtual std::atomic<uint8_t>* PeerToPeerAllowed() = 0;
  virtual bool FastBackground() = 0;
};

// Null clears it. Any thread; the host outlives the sessions it was registered for.
void SetDownloaderHost(DownloaderHost* host);
DownloaderHost* GetDownloaderHost();
