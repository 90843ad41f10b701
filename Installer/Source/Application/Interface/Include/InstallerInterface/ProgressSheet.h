// The progress window of a run: a skinned bar that only moves forward, a message line, the
// percentage in the window's title and a Stop button that becomes OK at the end. With release
// notes it is the larger variant that also shows the notes. The variant is chosen by the first
// showing and kept for the process; later showings only reset the bar and the message.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "Quorvane/Sys/Mutex.h"

#include "Platform/UI/ImageView.h"
#include "Platform/UI/TextField.h"
#include "Platform/UI/View.h"
#include "Platform/UI/WebView.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowDelegate.h"
#include "Quorvane/Sys/Event.h"
#include "Shared/Controls/QVProgress.h"
#include "Shared/Controls/RolloverImageButton.h"

class InstallerInterface;

class ProgressSheet : public Platform::UI::WindowDelegate {
 public:
  // One variant of the window, as the interface file lays it out.
  struct Variant {
    std::unique_ptr<Platform::UI::Window> window;
    QVProgress* bar = nullptr;
    RolloverImageButton* stopButton = nullptr;
    Platform::UI::TextField* text = nullptr;
    Platform::UI::ImageView* background = nullptr;
    Platform::UI::View* webContainer = nullptr;  // the notes variant's
  };

  explicit ProgressSheet(InstallerInterface& owner);
  ~ProgressSheet() override;
  ProgressSheet(const ProgressSheet&) = delete;
  ProgressSheet& operator=(const ProgressSheet&) = delete;

  // The notes path may be empty (the plain variant).
  void progressSheetShow(const std::string& notesPath);
  void loadSkinprogressSheet(bool notes);
  // The message line, also reported to the launcher.
  void progressSheetSetMessage(const std::string& text);
  // A fraction not above the bar's value changes nothing; else the bar, the launcher's progress
  // and the title "<percent>% - <title>[ - <patch text>]".
  void progressSheetUpdateBar(float fraction, const std::string& patchText);
  // Any thread, without waiting: the update reaches the bar on the interface thread, at most 50
  // times a second. Updates that come faster are merged into the greatest one, with its patch
  // text (the bar only moves forward, so the smaller ones would change nothing there).
  void PostUpdate(float fraction, const std::string& patchText);
  void progressSheetEnableStop();
  void progressSheetDisableStop();
  void progressSheetHide();
  void clickedProgressSheetStopButton();
  // Turns Stop into OK; OK signals the event. Connected to the launcher, the end goes to it and
  // OK is pressed at once.
  void progressSheetWaitForOK(Quorvane::Thread::Event* event);
  void clickedProgressSheetOKButton();

  // The close box: hides the window while the launcher is connected, else asks the run to stop.
  bool WindowShouldClose(Platform::UI::Window& window) override;

  // The variant in use; null before the first showing.
  Platform::UI::Window* Window() const { return current_ != nullptr ? current_->window.get() : nullptr; }
  QVProgress* Bar() const { return current_ != nullptr ? current_->bar : nullptr; }
  RolloverImageButton* StopButton() const { return current_ != nullptr ? current_->stopButton : nullptr; }
  Platform::UI::TextField* Text() const { return current_ != nullptr ? current_->text : nullptr; }
  Platform::UI::WebView* NotesView() const { return notesView_; }
  bool IsNotesVariant() const { return current_ == &notes_; }
  bool IsWaitingForOK() const { return okEvent_ != nullptr; }

  // The whole percent shown for a fraction: single precision, rounded at 0.499999.
  static int Percentage(float fraction);

 private:
  void ShowWindow(bool show);

  InstallerInterface& owner_;
  Variant plain_;
  Variant notes_;
  Variant* current_ = nullptr;
  Platform::UI::ImageRef backgroundImage_;
  Platform::UI::WebView* notesView_ = nullptr;
  Quorvane::Thread::Event* okEvent_ = nullptr;

  // The greatest update posted and not yet applied; one task at most is queued for it.
  struct Pending {
    Quorvane::Thread::Mutex lock;
    ProgressSheet* sheet = nullptr;  // null once the window is gone
    bool queued = false;
    float fraction = 0;
    std::string patchText;
    std::chrono::steady_clock::time_point next;  // the interface thread's: the next drawing's earliest time
  };
  static void ApplyPending(const std::shared_ptr<Pending>& pending);
  std::shared_ptr<Pending> pending_;
};
