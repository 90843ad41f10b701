/*
 * Drives the installer's progress display in one of two prebuilt windows: a plain one, or a taller
 * one that also holds a web view for the release notes. progressSheetShow picks the variant and
 * current_ points at it from then on; before that, the methods that need a window skip it. Other
 * threads report through PostUpdate, which merges their values into one shared record, and
 * ApplyPending draws that record on the main thread. One button serves as Cancel while work runs
 * and as OK at the end, when it signals the event given to progressSheetWaitForOK.
 */
#include "InstallerInterface/ProgressSheet.h"

#include <chrono>
#include <cstdio>

#include "InstallerInterface/InstallerInterface.h"
#include "InstallerInterface/LocalizedTitles.h"
#include "Sheets/WebViewPolicy.h"
#include "Platform/RunLoop/RunLoop.h"
#include "Platform/UI/Event.h"
#include "ScriptModel/ProductQueries.h"
#include "ScriptModel/SymbolTables.h"
#include "ScriptModel/TextUtilities.h"
#include "Shared/SkinHandling/VKRAdditions.h"

namespace STL = Quorvane::STL;
using Platform::UI::Color;
using Platform::UI::Rect;

namespace {

constexpr int kHiddenModeShowsWindow = 0x100;  // of the downloader's logging preference
// Updates posted from other threads reach the bar at most this often.
constexpr std::chrono::milliseconds kDrawInterval(20);

std::string Std(const STL::String& text) { return std::string(text.c_str(), text.size()); }

// The sizes of the skin's backgrounds: "main_backgnd.png" and "main_backgnd_patchnote.png".
ProgressSheet::Variant MakeVariant(double width, double height, bool notes, Platform::UI::WindowDelegate* delegate) {
  using namespace Platform::UI;
  ProgressSheet::Variant variant;
  variant.window = std::make_unique<Window>(Rect(0, 0, width, height), kWindowStandardStyle);
  variant.window->SetDelegate(delegate);
  View* content = variant.window->ContentView();
  variant.background = content->Add(std::make_unique<ImageView>(Rect(0, 0, width, height)));
  variant.background->SetScaling(ImageScaling::None);
  // The bar is drawn at its picture's size (300 by 24), centred.
  const double barY = notes ? 60 : 70;
  // The 500-wide window puts the bar at x = 100, the 600-wide one at x = 150.
  variant.bar = content->Add(std::make_unique<QVProgress>(Rect((width - 300) / 2, barY, 300, 24)));
  variant.text = content->Add(std::make_unique<TextField>(Rect(30, barY + 30, width - 60, notes ? 20 : 40)));
  variant.text->SetTextColor(Color::White());
  variant.stopButton = content->Add(std::make_unique<RolloverImageButton>(Rect(width - 130, 16, 110, 26)));
  variant.stopButton->awakeFromNib();
  variant.stopButton->SetBordered(false);
  variant.stopButton->SetTitleColor(Color::White());
  // For 600 by 420 this is 560 by 260, which leaves 120 below for the bar, text and button and 40
  // above. The plain variant's container stays null, so only code that has chosen notes_ may use
  // it.
  if (notes) variant.webContainer = content->Add(std::make_unique<View>(Rect(20, 120, width - 40, height - 160)));
  return variant;
}

}  // namespace

ProgressSheet::ProgressSheet(InstallerInterface& owner)
    : owner_(owner),
      plain_(MakeVariant(500, 180, false, this)),
      notes_(MakeVariant(600, 420, true, this)),
      pending_(std::make_shared<Pending>()) {
  // The record is shared rather than owned outright, because callbacks still queued on the main
  // thread may outlive the sheet.
  pending_->sheet = this;
}

ProgressSheet::~ProgressSheet() {
  {
    // A callback that runs after this finds a null sheet and draws nothing. The lock keeps the
    // change apart from a PostUpdate or ApplyPending in progress.
    Quorvane::Thread::ScopedLock lock(pending_->lock);
    pending_->sheet = nullptr;
  }
  plain_.window->SetDelegate(nullptr);
  notes_.window->SetDelegate(nullptr);
}

// Rounds to the nearest whole percent: 0.126 becomes 13.1 and gives 13, while 0.125 becomes
// 12.999999 and gives 12.
int ProgressSheet::Percentage(float fraction) { return static_cast<int>(fraction * 100.0f + 0.499999f); }

void ProgressSheet::progressSheetShow(const std::string& notesPath) {
  // Once a variant has been chosen, a further call ignores notesPath and only resets the bar and
  // the message. This also holds after progressSheetHide, which leaves current_ set.
  if (current_ != nullptr) {
    current_->bar->SetProgress(0);
    progressSheetSetMessage(LocalizedText("{PreparingToInstall}"));
    return;
  }
  if (!notesPath.empty()) {
    // Must be set before the skin is loaded, since loadSkinprogressSheet works on current_ and
    // returns at once when it is null.
    current_ = &notes_;
    loadSkinprogressSheet(true);
    if (notesView_ == nullptr) {
      const Rect bounds = notes_.webContainer->Bounds();
      notesView_ = notes_.webContainer->Add(
          std::make_unique<Platform::UI::WebView>(Rect(bounds.MinX(), bounds.MinY(), bounds.Width() - 2, bounds.Height() - 2)));
      notesView_->SetAutoresizingMask(Platform::UI::kAutoresizeWidth | Platform::UI::kAutoresizeHeight);
    }
    STL::String path = ToForwardSlashes(STL::String(notesPath.c_str()));
    const STL::String escaped = EscapeURL(path);
    const STL::String locale = GetInstallerProductData().ExpandSymbols("{ProductLocaleCode}");
    // The policy delegate takes over once the page has loaded.
    notesView_->SetDelegate(&owner_.WebPolicy());
    // The query is joined on after the escaping, so its "?" does not go through EscapeURL.
    notesView_->LoadURL("file://" + Std(escaped) + "?" + Std(locale));
  } else {
    current_ = &plain_;
    loadSkinprogressSheet(false);
  }
  current_->window->SetTitle(Std(GetDisplayTitle()));
  current_->bar->SetProgress(0);
  progressSheetSetMessage(LocalizedText("{PreparingToInstall}"));
  RolloverImageButton& stop = *current_->stopButton;
  // No key presses the button while it means Cancel; progressSheetWaitForOK gives it the Return
  // key once it means OK.
  stop.SetKeyEquivalent("");
  stop.SetAction([this](Platform::UI::Control*) { clickedProgressSheetStopButton(); });
  stop.SetTitle(LocalizedButtonTitle("{Cancel}"));
  stop.SetEnabled(true);
  owner_.BeginSheet(*current_->window);
  InterfaceHost& host = owner_.Host();
  // Without a launcher the window is shown; with one, the preference's bit decides: 0x101 shows
  // it, 0x0FF does not.
  ShowWindow(!host.LauncherConnected() || (host.LoggingPreference() & kHiddenModeShowsWindow) != 0);
}

void ProgressSheet::loadSkinprogressSheet(bool notes) {
  if (current_ == nullptr) return;
  backgroundImage_ = VKRAdditions::imageNamed(notes ? "main_backgnd_patchnote.png" : "main_backgnd.png", true);
  current_->background->SetImage(backgroundImage_);
  current_->bar->SetProgressImage(VKRAdditions::imageNamed("progressbar.png", true),
                                  VKRAdditions::imageNamed("progressbar_empty.png", true));
  current_->bar->SetSpace(13, 13);
  // The range matches the fractions that progressSheetUpdateBar receives, so they go to the bar
  // unscaled.
  current_->bar->SetRange(0.0, 1.0);
  current_->stopButton->setImageswithFilename("btn_cancel");
}

void ProgressSheet::progressSheetSetMessage(const std::string& text) {
  if (current_ != nullptr) current_->text->SetStringValue(text);
  // The host gets the text even when no window has been chosen yet.
  owner_.Host().SendStatusText(text.c_str());
}

void ProgressSheet::progressSheetUpdateBar(float fraction, const std::string& patchText) {
  // The bar's own value is the record of progress: a fraction that is not above it is dropped, so
  // a late or repeated update cannot move the bar, the host or the title backwards.
  if (current_ == nullptr || fraction <= current_->bar->doubleValue()) return;
  current_->bar->SetProgress(fraction);
  const int percent = Percentage(fraction);
  // Whole percents are sent as parts of a million: 43 percent goes out as 430000 of 1000000.
  owner_.Host().SendProgress(percent * 10000, 1000000);
  const std::string title = Std(GetDisplayTitle());
  char text[4096];
  if (patchText.empty()) {
    // The title goes in as an argument, so a percent sign in it is not read as a format. Text past
    // 4095 bytes is cut off.
    std::snprintf(text, sizeof text, "%d%% - %s", percent, title.c_str());
  } else {
    std::snprintf(text, sizeof text, "%d%% - %s - %s", percent, title.c_str(), patchText.c_str());
  }
  current_->window->SetTitle(text);
}

void ProgressSheet::PostUpdate(float fraction, const std::string& patchText) {
  // Written as a negation so that a NaN is turned away along with zero and negative values.
  if (!(fraction > 0)) return;
  {
    Quorvane::Thread::ScopedLock lock(pending_->lock);
    Pending& pending = *pending_;
    // A callback is already on its way and will pick up whatever the record holds by then. The
    // larger fraction wins together with its text: with 0.30 queued, 0.25 is ignored and 0.32
    // replaces it.
    if (pending.queued) {
      if (fraction > pending.fraction) {
        pending.fraction = fraction;
        pending.patchText = patchText;
      }
      return;
    }
    pending.queued = true;
    pending.fraction = fraction;
    pending.patchText = patchText;
  }
  // Posted after the lock is released, since ApplyPending takes the same lock. The callback holds
  // its own reference to the record, not to the sheet.
  Platform::PerformOnMainThread([pending = pending_] { ApplyPending(pending); }, false);
}

void ProgressSheet::ApplyPending(const std::shared_ptr<Pending>& pending) {
  // At most one drawing of the bar per interval: a later one waits for the rest of it (the
  // update stays queued, so the posting threads only merge into it meanwhile).
  const auto now = std::chrono::steady_clock::now();
  // The next drawing time is read and set in this method alone, on the main thread, so it is
  // handled outside the lock.
  if (now < pending->next) {
    // The cast cuts off part of a millisecond, so one is added: 7.4 ms left gives a timer of 8 ms,
    // which does not fire before the interval is over.
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(pending->next - now).count() + 1;
    Platform::RunLoop::Main().AddTimer(static_cast<uint32_t>(wait), [pending] { ApplyPending(pending); }, 0,
                                       Platform::RunLoopModes::Common());
    return;
  }
  pending->next = now + kDrawInterval;
  ProgressSheet* sheet;
  float latest;
  std::string text;
  {
    Quorvane::Thread::ScopedLock lock(pending->lock);
    // Cleared under the same lock that guards the copying, so an update posted meanwhile is either
    // part of this copy or queues a callback of its own. None falls between the two.
    pending->queued = false;
    sheet = pending->sheet;
    latest = pending->fraction;
    text = std::move(pending->patchText);
  }
  // The sheet is destroyed on this thread, so it cannot go while it is used here.
  if (sheet != nullptr) sheet->progressSheetUpdateBar(latest, text);
}

void ProgressSheet::progressSheetEnableStop() {
  if (current_ != nullptr) current_->stopButton->SetEnabled(true);
}

void ProgressSheet::progressSheetDisableStop() {
  if (current_ != nullptr) current_->stopButton->SetEnabled(false);
}

void ProgressSheet::progressSheetHide() {
  // The visibility test makes a second call do nothing.
  if (current_ != nullptr && current_->window->IsVisible()) owner_.EndSheet(*current_->window);
}

void ProgressSheet::clickedProgressSheetStopButton() { owner_.Host().RequestCancel(); }

void ProgressSheet::progressSheetWaitForOK(Quorvane::Thread::Event* event) {
  // Stored first, because with a launcher connected the event is signalled before this method
  // returns.
  okEvent_ = event;
  if (current_ != nullptr) {
    RolloverImageButton& ok = *current_->stopButton;
    ok.SetEnabled(true);
    ok.SetKeyEquivalent(Platform::UI::kKeyReturn);
    ok.setImageswithFilename("btn_ok");
    ok.SetTitle(LocalizedButtonTitle("{OK}"));
    ok.SetAction([this](Platform::UI::Control*) { clickedProgressSheetOKButton(); });
  }
  InterfaceHost& host = owner_.Host();
  if (host.LauncherConnected()) {
    host.SendFinished();
    clickedProgressSheetOKButton();  // nobody is there to press it
  }
}

void ProgressSheet::clickedProgressSheetOKButton() {
  Quorvane::Thread::Event* event = okEvent_;
  // Cleared before the signal, so each event is signalled once and a second press finds nothing to
  // do.
  okEvent_ = nullptr;
  if (event != nullptr) Quorvane::Thread::EventSignal(event);
}

bool ProgressSheet::WindowShouldClose(Platform::UI::Window&) {
  if (owner_.Host().LauncherConnected()) {
    ShowWindow(false);
  } else {
    clickedProgressSheetStopButton();
  }
  // The window is never closed by its own close box: the click hides it when a launcher is
  // connected and otherwise counts as a request to cancel.
  return false;
}

void ProgressSheet::ShowWindow(bool show) { owner_.ShowMainWindow(show); }
