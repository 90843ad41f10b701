/*
 * Shows a document with two buttons and reports which one was chosen, as 1 or 2. doRtfSheet shows
 * the sheet and returns at once, and the answer arrives later through the callback. AskAgreement
 * wraps it for callers that need to wait, on the interface thread or another. With scrollToEnd, a
 * timer watches the scroll position and unlocks the first button at the end of the document.
 */
#include "InstallerInterface/AgreementSheet.h"

#include <atomic>
#include <memory>

#include "InstallerInterface/InstallerInterface.h"
#include "InstallerInterface/LocalizedTitles.h"
#include "Platform/RunLoop/RunLoop.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Event.h"
#include "Quorvane/Sys/Event.h"

using Platform::UI::Rect;

AgreementSheet::AgreementSheet(InstallerInterface& owner) : owner_(owner) {
  using namespace Platform::UI;
  sheet_ = std::make_unique<Window>(Rect(0, 0, 500, 400), kWindowTitled | kWindowClosable, WindowKind::Panel);
  sheet_->SetDelegate(this);
  View* content = sheet_->ContentView();
  document_ = content->Add(std::make_unique<WebView>(Rect(20, 70, 460, 310)));
  hint_ = content->Add(std::make_unique<TextField>(Rect(20, 44, 460, 18)));
  button1_ = content->Add(std::make_unique<Button>(Rect(380, 10, 100, 26)));
  button2_ = content->Add(std::make_unique<Button>(Rect(270, 10, 100, 26)));
  button1_->SetKeyEquivalent(kKeyReturn);
  button2_->SetKeyEquivalent(kKeyEscape);
  button1_->SetAction([this](Control*) { clickedRtfSheetButton1(); });
  button2_->SetAction([this](Control*) { clickedRtfSheetButton2(); });
}

AgreementSheet::~AgreementSheet() {
  timer_.reset();
  sheet_->SetDelegate(nullptr);
}

void AgreementSheet::doRtfSheet(const std::string& documentPath, const std::string& button1,
                                const std::string& button2, Callback callback, bool scrollToEnd) {
  callback_ = std::move(callback);
  document_->LoadURL("file://" + documentPath);
  button1_->SetTitle(StripMnemonic(button1));
  button2_->SetTitle(StripMnemonic(button2));
  // A timer left from an earlier showing must go first, or it could act on the new document.
  timer_.reset();
  if (scrollToEnd) {
    button1_->SetEnabled(false);
    hint_->SetStringValue(LocalizedText("{ScrollToEnd}"));
    document_->ScrollToTop();
    // The EventTracking mode keeps the check running while the user drags the scroller, when the
    // default mode is not served.
    timer_ = Platform::UI::Timer::Schedule(0.1, true, [this](Platform::UI::Timer&) { checkRtfScrollBar(); },
                                           Platform::RunLoopMode::Default | Platform::RunLoopMode::EventTracking);
  } else {
    hint_->SetStringValue("");
    button1_->SetEnabled(true);
  }
  showing_ = true;
  owner_.BeginSheet(*sheet_);
}

int AgreementSheet::AskAgreement(const std::string& documentPath, const std::string& button1,
                                 const std::string& button2, bool scrollToEnd) {
  struct Answer {
    std::atomic<int> value{0};
    Quorvane::Thread::Event done;
  };
  // Shared because the queued task and the sheet's callback hold it as well as this method.
  auto answer = std::make_shared<Answer>();
  Quorvane::Thread::EventCreate(&answer->done);
  Platform::PerformOnMainThread(
      [this, answer, documentPath, button1, button2, scrollToEnd] {
        doRtfSheet(documentPath, button1, button2,
                   [answer](int value) {
                     answer->value.store(value);
                     Quorvane::Thread::EventSignal(&answer->done);
                   },
                   scrollToEnd);
      },
      false);
  // The interface thread must not block on the event: the sheet needs that thread to draw and take
  // clicks. It runs the loop until an answer or the application's end, while other threads simply
  // wait.
  if (Platform::RunLoop::Main().IsLoopThread()) {
    Platform::RunLoop::Main().RunUntil(
        [&answer] { return answer->value.load() != 0 || Platform::UI::Application::Shared().IsTerminating(); },
        Platform::RunLoop::kNoLimit);
  } else {
    Quorvane::Thread::EventWait(&answer->done);
  }
  Quorvane::Thread::EventClose(&answer->done);
  const int value = answer->value.load();
  // A value of 0 means the application ended before an answer, and it counts as 2, like closing
  // the window.
  return value == 0 ? 2 : value;
}

void AgreementSheet::checkRtfScrollBar() {
  if (document_->VerticalScrollPosition() < 1.0) return;
  hint_->SetStringValue(LocalizedText("{ConfirmAgreement}"));
  button1_->SetEnabled(true);
  // Destroyed after this call returns, as the timer's own function may not destroy it.
  if (timer_) timer_->Invalidate();
}

// showing_ drops first, so a second click or close does nothing. The callback is moved out before
// it is called, so it may show the sheet again without its new callback being wiped here.
void AgreementSheet::finishRtfSheet(int answer) {
  if (!showing_) return;
  showing_ = false;
  if (timer_) timer_->Invalidate();
  owner_.EndSheet(*sheet_);
  Callback callback = std::move(callback_);
  callback_ = nullptr;
  if (callback) callback(answer);
}

bool AgreementSheet::WindowShouldClose(Platform::UI::Window&) {
  finishRtfSheet(2);
  return false;
}
