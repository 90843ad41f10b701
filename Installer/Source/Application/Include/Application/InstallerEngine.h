// The installer's record of the current run: the loaded script's operations, the flags by which
// the controller, install, main and launcher threads coordinate it, the release-notes path, the
// launcher link of hidden mode and the two events that hand a finished run back to the
// controller loop. One engine lives from load to exit; the controller loop resets it between runs.
// The flags are atomic: one thread sets a stop request while another reads it at its next check.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "Application/LauncherLink.h"
#include "Operations/FileOperationList.h"
#include "Quorvane/Sys/Containers.h"
#include "Quorvane/Sys/Event.h"
#include "Quorvane/Sys/Mutex.h"
#include "ScriptModel/InstallerStatus.h"

class InstallerEngine final : public LauncherLinkTarget {
 public:
  InstallerEngine();
  ~InstallerEngine() override;
  InstallerEngine(const InstallerEngine&) = delete;
  InstallerEngine& operator=(const InstallerEngine&) = delete;

  // Hidden mode: makes the link to the launcher's loopback port and says hello. Without connect
  // only the tools flag is kept. False when the launcher cannot be reached or refused the hello;
  // the link object then stays, unused, until the engine goes. Settings other than the default
  // ones are for tests.
  bool ConnectLauncher(bool connect, uint16_t port, bool toolsPatch,
                       const CommChannel::ChannelSettings& settings = CommChannel::ChannelSettings());
  // To the launcher, when connected; otherwise nothing.
  void SendProgress(int32_t value, int32_t total);
  void SendStatusText(const char* text);
  // The link, when connected; null otherwise.
  LauncherLink* ConnectedLauncherLink();

  // A cancel asked for (Stop, the close box, a stop signal, "cancelAt"): ignored while the run's
  // changes are committed; otherwise disables the Stop button and sets both cancel flags.
  void RequestCancel();
  // A failed step's stop: as RequestCancel, but the run was not cancelled by anyone.
  void StopRun();
  // The launcher's cancel: ignored while committing; otherwise nothing more is sent on the link,
  // then as RequestCancel.
  void CancelFromLauncher() override;
  // Asks the main thread, without waiting, to show or hide the installer window.
  void ToggleWindow() override;
  bool IsCancelRequested() const { return CancelRequested.load(std::memory_order_acquire); }
  // A cancel was asked for, so a failed run is told as stopped rather than failed.
  bool IsCancelAsked() const { return CancelAsked.load(std::memory_order_acquire); }
  bool IsFlowRunning() const { return FlowRunning.load(std::memory_order_acquire); }

  // Adds each field of the comma-separated text to the run conditions, up to the first empty one.
  void AddRunConditions(const char* text);
  // Between runs: the run conditions, progress ranges, conflict manager, installer state, install
  // log, operation list and the run's flags go back to their start; the flow flag, release notes,
  // launcher link and logging preference stay.
  void Reset();
  // The preflight, execute and postflight passes and the commit of the run, on the install
  // thread; true when the run succeeded. The commit's journal stays open until the postflight
  // and the registry files are done, so a run killed before then is undone by the next one.
  bool Install(InstallerStatusList& list);
  // The downloader's "Logging" preference, read from the registry emulation once per process;
  // 0 when it is missing.
  int32_t GetLoggingPreference();

  // The controller's window toggle, run on the main thread; null (the default) toggles nothing,
  // as there is no window.
  using WindowToggle = void (*)();
  static void SetWindowToggle(WindowToggle toggle);

  FileOperationList OperationList;
  std::atomic<bool> CancelRequested{false};
  std::atomic<bool> CancelAsked{false};
  std::atomic<bool> InstallThreadStarted{false};
  std::atomic<bool> ErrorSheetShown{false};
  // The install flow or the install thread runs; the application refuses to quit meanwhile.
  std::atomic<bool> FlowRunning{false};
  std::atomic<bool> Succeeded{false};
  // Set from the start of the commit to the end of the install: a stop can no longer be honoured.
  std::atomic<bool> Committing{false};
  // The game-folder prompt runs; the sheets use their plain forms meanwhile.
  std::atomic<bool> ClassicDialogs{false};
  std::atomic<bool> LauncherLinkConnected{false};
  std::atomic<bool> ToolsPatch{false};
  Quorvane::Thread::Event RunEnded;
  Quorvane::Thread::Event ResetDone;

  Quorvane::STL::String GetReleaseNotesPath() const;
  void SetReleaseNotesPath(const Quorvane::STL::String& path);

 private:
  mutable Quorvane::Thread::Mutex mutex_;  // guards the release-notes path and the preference
  Quorvane::STL::String releaseNotesPath_;
  int32_t loggingPreference_ = -1;
  std::unique_ptr<LauncherLink> launcherLink_;
};

// The one engine of the process.
InstallerEngine& GetInstallerEngine();

// The space the install needs: the product data's "RequiredSpace" read as decimal digits without
// checking them, else the disk total of the calculating pass (0 before it).
uint64_t GetRequiredSpace(const InstallerEngine& engine);
// True when any status is an error or a cancel.
bool AnyError(const InstallerStatusList& list);
// Writes the install log to its file when it holds lines and a file is named, then clears it.
void WriteInstallLog(const InstallerEngine& engine);

// A sound to play on the main thread; the failure sound is "Audio\InstallFailed.wav" with flag 1
// and volume 40.
struct SoundRequest {
  Quorvane::STL::String path;
  int32_t flag = 0;
  int32_t volume = 100;
};
void PlaySoundOnMainThread(const SoundRequest& sound);
void PlayFailureSound();
