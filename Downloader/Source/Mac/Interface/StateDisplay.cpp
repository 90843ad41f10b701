/*
 * Shows download sessions in the main, connection and log panels by drawing what differs from the
 * last drawing. Pushed records go to slots_; a one-second timer calls Refresh, which takes the
 * current slot's record into shown_ and has Draw compare it with lastDrawn_. A forced Refresh
 * draws a separate single record instead, whose totals SetSingleTotals stores under singleMutex_.
 * Drawing also feeds the launcher its progress and alerts, and starts a faster timer for the
 * application icon. Resetting a last-drawn record makes the next drawing start over.
 */
#include "DownloaderInterface/StateDisplay.h"

#include "Downloader/DownloadState.h"
#include "Downloader/StatusTexts.h"
#include "Downloader/StringTable.h"
#include "Shared/SkinHandling/VKRAdditions.h"

namespace DownloaderInterface {

namespace UI = Platform::UI;

namespace {

std::string Std(const Quorvane::STL::String& text) { return std::string(text.data(), text.size()); }

// bytesLeft is capped at totalSize so the unsigned subtraction cannot wrap: of 100 in total, 30
// left gives 70 done and 130 left gives 0.
uint64_t DoneOf(const DisplayRecord& r) { return r.totalSize - std::min(r.bytesLeft, r.totalSize); }

}  // namespace

StateDisplay::StateDisplay(DisplayHost& host) : host_(host) {
  main_.previousButton->SetAction([this](UI::Control*) { PreviousSession(); });
  main_.nextButton->SetAction([this](UI::Control*) { NextSession(); });
  ResetDisplayedState();
}

// Both timers' callbacks use this object, so they are stopped before its members go away.
StateDisplay::~StateDisplay() {
  StopTimer();
  StopAppIconTimer();
}

void StateDisplay::LoadSkin() {
  main_.LoadSkin();
  connection_.LoadSkin();
  log_.LoadSkin();
}

bool StateDisplay::PushSessionState(const Downloader::DownloadState& state, int displayIndex, uint32_t& handedOver,
                                    const Downloader::UPnPDeviceState* mapping) {
  // Checked before the conversion; an index out of range pushes nothing and leaves handedOver
  // alone.
  if (displayIndex < 0 || displayIndex >= DisplaySlots::kSlotCount) return false;
  return slots_.Push(displayIndex, FromDownloadState(state, mapping), handedOver);
}

bool StateDisplay::PushRecord(const DisplayRecord& record, int displayIndex, uint32_t& handedOver) {
  return slots_.Push(displayIndex, record, handedOver);
}

void StateDisplay::QueueLogLine(const char* text) { slots_.QueueLogLine(text); }

void StateDisplay::SetSingleTotals(uint64_t total, uint64_t left) {
  Quorvane::Thread::ScopedLock lock(singleMutex_);
  singleIncoming_.totalSize = total;
  singleIncoming_.bytesLeft = left;
}

void StateDisplay::ResetDisplayedState() {
  DownloaderInterface::ResetDisplayedState(singleLast_);
  for (DisplayRecord& last : lastDrawn_) DownloaderInterface::ResetDisplayedState(last);
  for (bool& drawn : connectionDrawn_) drawn = false;
  singleConnectionDrawn_ = false;
  // No slot has index -1, so the next Refresh that takes a slot writes the session text again.
  lastIndex_ = -1;
}

void StateDisplay::Refresh(bool forced) {
  if (forced) {
    {
      Quorvane::Thread::ScopedLock lock(singleMutex_);
      // Copied under the lock, so Draw can run without it while SetSingleTotals stores newer
      // numbers.
      singleShown_ = singleIncoming_;
    }
    const std::string lines = slots_.TakeLogLines();
    Draw(singleShown_, singleLast_, singleMap_, true, singleConnectionDrawn_);
    log_.Append(lines);
    return;
  }
  const int index = host_.CurrentSessionIndex();
  if (index < 0 || index >= DisplaySlots::kSlotCount) return;
  const int count = host_.SessionCount();
  // Without a multi-session interface, several sessions are drawn as one record. Take then gets
  // the count, say 3; in the other cases it gets 0.
  const bool aggregate = !host_.MultiSessionInterface() && count > 1;
  std::string lines;
  AggregateTooltips tips;
  const std::string label = host_.DownloadLabel();
  // When Take returns false, this tick draws nothing and lastIndex_ keeps its value.
  if (!slots_.Take(index, shown_[index], lines, aggregate ? count : 0, host_.ChosenSession(), label.c_str(), &tips)) return;
  if (aggregate) UpdateTooltips(tips);
  log_.Append(lines);
  if (index != lastIndex_) {
    main_.SetSessionText(index, count);
    lastIndex_ = index;
  }
  Draw(shown_[index], lastDrawn_[index], maps_[index], false, connectionDrawn_[index]);
}

// Draws the differences between shown and last, then makes the two equal. The slots and the forced
// path each have their own last record, piece map and drawn flag, so one does not hide a change
// from another.
void StateDisplay::Draw(DisplayRecord& shown, DisplayRecord& last, PieceMap& map, bool forced, bool& connectionDrawn) {
  if (shown.folderText != last.folderText) {
    connection_.absolutePath->SetStringValue(AbsoluteFolderText(shown.folderText));
  }
  if (shown.bytesLeft != last.bytesLeft || shown.totalSize != last.totalSize) {
    main_.SetProgress(DoneOf(shown), shown.totalSize);
  }
  // A forced drawing neither reports progress nor starts the icon timer. Otherwise the timer waits
  // until bytesLeft differs from totalSize, that is, until something is done.
  if (!forced) {
    host_.SendProgressToLauncher(shown);
    if (shown.bytesLeft != shown.totalSize) StartAppIconTimer();
  }
  // Runs even while the connection panel is hidden, because newPieces is emptied below and the map
  // would miss those pieces later.
  connection_.DrawPieces(map, shown);
  // A new timeLeft counts only while it is shown; switching it on or off counts either way.
  const bool timeChanged = shown.timeLeftShown != last.timeLeftShown || (shown.timeLeftShown && shown.timeLeft != last.timeLeft);
  if (DoneOf(shown) != DoneOf(last) || shown.totalSize != last.totalSize || timeChanged || shown.done != last.done ||
      shown.activity != last.activity) {
    const uint32_t left = shown.timeLeftShown && shown.activity == 3 ? shown.timeLeft : 0;
    main_.SetDetailedStatus(Std(Downloader::FormatDownloadProgress(DoneOf(shown), shown.totalSize, left)));
  }
  if (shown.activity != last.activity) UpdateActivity(shown.activity, Std(shown.activityLabel));
  const bool visible = connection_.IsVisible();
  // The third argument is true on the first drawing after the panel was hidden. last kept moving
  // on meanwhile, so a comparison with it would miss fields that changed unseen.
  if (visible || forced) connection_.DrawFields(shown, last, forced || !connectionDrawn);
  if (shown.alert1 != last.alert1 || shown.alert2 != last.alert2 || shown.alertSeverity != last.alertSeverity) {
    const std::string texts = main_.ShowAlerts(shown.alert1, shown.alert2);
    if (host_.LauncherLinked() && !texts.empty()) host_.SendStatusToLauncher(texts, 0);
    main_.ShowStatusLight(shown.alertSeverity);
  }
  shown.newPieces.clear();  // drawn
  // Must follow every comparison above; copied sooner, it would hide the changes from them.
  last = shown;
  connectionDrawn = visible || forced;
}

void StateDisplay::UpdateTooltips(const AggregateTooltips& tips) {
  const auto set = [](UI::View* view, const std::string& now, const std::string& before) {
    if (now != before) view->SetToolTip(now);
  };
  set(connection_.peerId, tips.peerIds, tooltips_.peerIds);
  set(main_.activity, tips.savePaths, tooltips_.savePaths);
  set(connection_.absolutePath, tips.savePaths, tooltips_.savePaths);
  set(connection_.downloadHash, tips.infoHashes, tooltips_.infoHashes);
  set(connection_.localAddress, tips.localAddresses, tooltips_.localAddresses);
  set(connection_.publicAddress, tips.publicAddresses, tooltips_.publicAddresses);
  tooltips_ = tips;
}

void StateDisplay::StartTimer() {
  if (TimerRunning()) return;
  timer_ = UI::Timer::Schedule(1.0, true, [this](UI::Timer&) { Refresh(false); });
}

void StateDisplay::StopTimer() {
  if (timer_ != nullptr) timer_->Invalidate();
  timer_.reset();
}

void StateDisplay::StartAppIconTimer() {
  // Nothing here clears this flag, so Draw can call this on each drawing and one icon timer is
  // made, even after UpdateIcon has stopped it.
  if (iconTimerLaunched_) return;
  iconTimerLaunched_ = true;
  iconTimer_ = UI::Timer::Schedule(0.05, true, [this](UI::Timer&) { UpdateIcon(); });
}

void StateDisplay::StopAppIconTimer() {
  // The timer object is kept, unlike in StopTimer, as UpdateIcon gets here from inside that
  // timer's own callback.
  if (iconTimer_ != nullptr) iconTimer_->Invalidate();
}

void StateDisplay::UpdateIcon() {
  // The current slot's shown record: the aggregate when several sessions are shown as one.
  const int index = host_.CurrentSessionIndex();
  if (index < 0 || index >= DisplaySlots::kSlotCount) return;
  const DisplayRecord& record = shown_[index];
  // Tick takes a fraction, so 45 percent goes in as 0.45. When it returns false, the images are
  // neither loaded nor drawn.
  if (!icon_.Tick(record.percentDone / 100.0)) return;
  if (!fullIcon_) {
    fullIcon_ = VKRAdditions::imageNamed("downloader.png");
    greyIcon_ = VKRAdditions::imageNamed("downloader-grey.png");
    star_ = VKRAdditions::imageNamed("star4.png");
  }
  if (UI::ImageRef drawn = icon_.Draw(fullIcon_, greyIcon_, star_)) host_.SetApplicationIcon(drawn);
  if (icon_.Finished()) StopAppIconTimer();
}

// While the host is cancelling, the closing text replaces the activity and its label, and a linked
// launcher gets an empty status of kind 3. A negative activity is looked up as 0.
void StateDisplay::UpdateActivity(int32_t activity, const std::string& label) {
  std::string text;
  if (host_.Cancelling()) {
    text = Std(Downloader::GetLocalizedString("Closing"));
    if (host_.LauncherLinked()) host_.SendStatusToLauncher("", 3);
  } else {
    text = Std(Downloader::GetActivityText(static_cast<uint32_t>(activity < 0 ? 0 : activity), label.c_str()));
  }
  main_.SetActivityText(text);
}

void StateDisplay::PreviousSession() {
  host_.SelectPreviousSession();
  const int index = host_.CurrentSessionIndex();
  std::printf("prevButtonClicked : idx=%d\n", index);
  if (index < 0 || index >= DisplaySlots::kSlotCount) return;
  // The panels still show the session just left, so this slot's last record no longer tells what
  // is on screen. It is reset, and the slot marked changed, for the next Refresh.
  slots_.MarkChanged(index);
  DownloaderInterface::ResetDisplayedState(lastDrawn_[index]);
  connectionDrawn_[index] = false;
}

void StateDisplay::NextSession() {
  host_.SelectNextSession();
  const int index = host_.CurrentSessionIndex();
  std::printf("nextButtonClicked : idx=%d\n", index);
  if (index < 0 || index >= DisplaySlots::kSlotCount) return;
  // The same reset as in PreviousSession, reached only with an index that fits the arrays.
  slots_.MarkChanged(index);
  DownloaderInterface::ResetDisplayedState(lastDrawn_[index]);
  connectionDrawn_[index] = false;
}

}  // namespace DownloaderInterface
