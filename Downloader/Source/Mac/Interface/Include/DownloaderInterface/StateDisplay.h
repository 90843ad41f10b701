// The state display: what the sessions publish, drawn into the windows. Session threads push
// their records into the display slots; once a second the main thread redraws the current
// session's slot (or the aggregate of all sessions) where it changed, widget by widget against
// what was drawn last. A forced redraw draws the single display copy (the state before any
// session runs) whole.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "DownloaderInterface/ConnectionInfoWindow.h"
#include "DownloaderInterface/DisplaySlots.h"
#include "DownloaderInterface/IconAnimator.h"
#include "DownloaderInterface/MainWindow.h"
#include "DownloaderInterface/PieceMap.h"
#include "Platform/UI/Timer.h"

namespace Downloader {
struct DownloadState;
}

namespace DownloaderInterface {

// What the display needs of the running download: the manager's sessions and the launcher link.
class DisplayHost {
 public:
  virtual ~DisplayHost() = default;
  virtual int CurrentSessionIndex() { return 0; }
  virtual int SessionCount() { return 1; }
  // Several sessions, each shown on its own with the previous/next buttons.
  virtual bool MultiSessionInterface() { return false; }
  // The session chosen for launching, or -1.
  virtual int ChosenSession() { return -1; }
  // The download label of the parameters: replaces the aggregate's activity label.
  virtual std::string DownloadLabel() { return std::string(); }
  virtual bool Cancelling() { return false; }
  // Hidden mode with a launcher link.
  virtual bool LauncherLinked() { return false; }
  virtual void SendStatusToLauncher(const std::string& /*text*/, int /*value*/) {}
  virtual void SendProgressToLauncher(const DisplayRecord& /*shown*/) {}
  // The application icon the animation drew.
  virtual void SetApplicationIcon(const Platform::UI::ImageRef& /*icon*/) {}
  virtual void SelectPreviousSession() {}
  virtual void SelectNextSession() {}
};

class StateDisplay {
 public:
  explicit StateDisplay(DisplayHost& host);
  ~StateDisplay();
  StateDisplay(const StateDisplay&) = delete;
  StateDisplay& operator=(const StateDisplay&) = delete;

  MainWindow& Main() { return main_; }
  ConnectionInfoWindow& ConnectionInfo() { return connection_; }
  LogWindow& Log() { return log_; }
  DisplaySlots& Slots() { return slots_; }

  // The skin of every window.
  void LoadSkin();
  // Session threads: the session's record for its slot; handedOver is the session's count of
  // pieces handed over. Answers false for a slot beyond the 32.
  bool PushSessionState(const Downloader::DownloadState& state, int displayIndex, uint32_t& handedOver,
                        const Downloader::UPnPDeviceState* mapping = nullptr);
  bool PushRecord(const DisplayRecord& record, int displayIndex, uint32_t& handedOver);
  // Any thread.
  void QueueLogLine(const char* text);

  // The response file's size, before any session runs.
  void SetSingleTotals(uint64_t total, uint64_t left);
  // Everything counts as never drawn.
  void ResetDisplayedState();
  // The periodic redraw of the current slot (forced: the single copy, whole).
  void Refresh(bool forced);
  // The 1.0 s redraw timer.
  void StartTimer();
  void StopTimer();
  bool TimerRunning() const { return timer_ != nullptr && timer_->IsValid(); }

  // The icon animation: started at the first progress, once in the whole run.
  void StartAppIconTimer();
  void StopAppIconTimer();
  void UpdateIcon();
  const IconAnimator& Icon() const { return icon_; }
  bool IconTimerRunning() const { return iconTimer_ != nullptr && iconTimer_->IsValid(); }

  // The activity text ("Closing..." while the run is being stopped).
  void UpdateActivity(int32_t activity, const std::string& label);
  void PreviousSession();
  void NextSession();
  // The shown record of a slot, as drawn last.
  // An empty record for a slot out of range (no session chosen yet is -1).
  const DisplayRecord& LastDrawn(int slot) const {
    static const DisplayRecord none{};
    return slot >= 0 && slot < DisplaySlots::kSlotCount ? lastDrawn_[slot] : none;
  }
  const DisplayRecord& SingleLastDrawn() const { return singleLast_; }
  const AggregateTooltips& Tooltips() const { return tooltips_; }
  PieceMap& SlotPieceMap(int slot) { return maps_[slot]; }

 private:
  void Draw(DisplayRecord& shown, DisplayRecord& last, PieceMap& map, bool forced, bool& connectionDrawn);
  void UpdateTooltips(const AggregateTooltips& tips);

  DisplayHost& host_;
  MainWindow main_;
  ConnectionInfoWindow connection_;
  LogWindow log_;
  DisplaySlots slots_;
  DisplayRecord shown_[DisplaySlots::kSlotCount];
  DisplayRecord lastDrawn_[DisplaySlots::kSlotCount];
  bool connectionDrawn_[DisplaySlots::kSlotCount] = {};
  PieceMap maps_[DisplaySlots::kSlotCount];
  Quorvane::Thread::Mutex singleMutex_;
  DisplayRecord singleIncoming_;
  DisplayRecord singleShown_;
  DisplayRecord singleLast_;
  bool singleConnectionDrawn_ = false;
  PieceMap singleMap_;
  int lastIndex_ = -1;
  AggregateTooltips tooltips_;
  std::unique_ptr<Platform::UI::Timer> timer_;
  IconAnimator icon_;
  std::unique_ptr<Platform::UI::Timer> iconTimer_;
  bool iconTimerLaunched_ = false;
  Platform::UI::ImageRef fullIcon_, greyIcon_, star_;
};

}  // namespace DownloaderInterface
