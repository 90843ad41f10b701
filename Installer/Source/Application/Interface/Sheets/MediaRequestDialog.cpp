/*
 * Asks the user for an installation medium and returns the folder where it was found, or an empty
 * string when there is none. RequestMediaFromUser sends a request to the interface thread, where
 * doCDRequestDialog runs the dialog modally. Meanwhile a timer looks for the medium, and the user
 * may pick a folder or give up. current_ names the request on show and lock_ is held while it is
 * set, so closeCDRequestDialog, which clears both, has to end each request that was shown.
 */
#include "InstallerInterface/MediaRequestDialog.h"

#include "ConflictManager/Volumes.h"
#include "InstallerInterface/InstallerInterface.h"
#include "InstallerInterface/LocalizedTitles.h"
#include "Operations/MediaVolumes.h"
#include "Platform/RunLoop/RunLoop.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/FilePanel.h"
#include "Platform/UI/MainThread.h"
#include "Quorvane/Sys/File.h"
#include "ScriptModel/SymbolTables.h"
#include "ScriptModel/TextUtilities.h"

namespace STL = Quorvane::STL;
using Platform::UI::Rect;

namespace {

std::string Std(const STL::String& text) { return std::string(text.c_str(), text.size()); }

// The check file below the folder, when it names one there: never absolute, never climbing out.
bool HoldsCheckFile(const std::string& folder, const std::string& checkFile) {
  // With no check file there is nothing to look for, so whatever folder the user picked is
  // accepted.
  if (checkFile.empty()) return true;
  const std::string relative = Std(ToForwardSlashes(STL::String(checkFile.c_str())));
  // Tested after the slashes are converted, so a name that starts with a backslash is refused as
  // well.
  if (relative.front() == '/') return false;
  size_t from = 0;
  // Compares whole parts between slashes: "data/../x" is refused for its middle part, while
  // "a..b/x" goes on to the file test.
  while (from <= relative.size()) {
    const size_t slash = relative.find('/', from);
    const std::string part = relative.substr(from, (slash == std::string::npos ? relative.size() : slash) - from);
    if (part == "..") return false;
    if (slash == std::string::npos) break;
    from = slash + 1;
  }
  return Quorvane::File::IsPlainFile((folder + "/" + relative).c_str());
}

}  // namespace

MediaRequestDialog::MediaRequestDialog(InstallerInterface& owner) : owner_(owner), eject_(&EjectRemovableVolumes) {
  using namespace Platform::UI;
  dialog_ = std::make_unique<Window>(Rect(0, 0, 420, 150), kWindowTitled | kWindowClosable, WindowKind::Panel);
  dialog_->SetDelegate(this);
  View* content = dialog_->ContentView();
  text_ = content->Add(std::make_unique<TextField>(Rect(20, 56, 380, 76)));
  selectFolder_ = content->Add(std::make_unique<Button>(Rect(20, 14, 150, 26)));
  cancel_ = content->Add(std::make_unique<Button>(Rect(300, 14, 100, 26)));
  // No Return button: an unattended run's answer is Cancel.
  cancel_->SetKeyEquivalent(kKeyEscape);
  cancel_->SetAction([this](Control*) { clickedCDRequestDialogCancel(); });
  selectFolder_->SetAction([this](Control*) { clickedCDRequestDialogSelectFolder(); });
  Quorvane::Thread::MutexInit(&lock_);
}

MediaRequestDialog::~MediaRequestDialog() {
  timer_.reset();
  dialog_->SetDelegate(nullptr);
  Quorvane::Thread::MutexDestroy(&lock_);
}

std::string MediaRequestDialog::RequestMediaFromUser(const char* volumeName, const char* checkFile,
                                                     const char* mediumName) {
  // Null arguments become empty strings, and the response starts empty, so a request that ends
  // without a medium returns "".
  Request request{volumeName != nullptr ? volumeName : "", checkFile != nullptr ? checkFile : "",
                  mediumName != nullptr ? mediumName : "", ""};
  // From another thread, while another request is up, wait for it here rather than in a task of
  // the interface thread, which would keep back the tasks queued behind it.
  const bool worker = !Platform::RunLoop::Main().IsLoopThread();
  bool shown = false;
  while (!shown) {
    Platform::PerformOnMainThread(
        [this, &request, &shown, worker] {
          // Only other threads turn back here. A call on the interface thread has to go on into
          // doCDRequestDialog, which runs the loop while it waits, since blocking on the lock
          // would stop the dialog that holds it.
          if (worker && current_ != nullptr && !Platform::UI::Application::Shared().IsTerminating()) return;
          shown = true;
          doCDRequestDialog(request);
        },
        true);
    if (!shown) blockUntilCDRequestCompletesAndGetResponse();
  }
  blockUntilCDRequestCompletesAndGetResponse();
  return request.response;
}

// Shows one request and returns when its session is over, with the answer in request.response. It
// leaves early, without a dialog or the lock, when the application is ending.
void MediaRequestDialog::doCDRequestDialog(Request& request) {
  Platform::UI::AssertInterfaceThread("MediaRequestDialog::doCDRequestDialog");
  Platform::UI::Application& app = Platform::UI::Application::Shared();
  // One request at a time: the one showing is answered first (it may bring this medium too).
  while (current_ != nullptr && !app.IsTerminating()) {
    Platform::RunLoop::Main().RunUntil([this] { return current_ == nullptr; }, 100, Platform::RunLoopMode::ModalPanel);
  }
  request.response.clear();
  if (app.IsTerminating()) return;
  // Held until closeCDRequestDialog releases it, which happens on this same thread while RunModal
  // is active or just after it.
  Quorvane::Thread::MutexLock(&lock_);
  response_.clear();
  current_ = &request;
  // Looks for the medium twice a second. The timer is tied to the ModalPanel mode because the
  // dialog runs in a modal session, where the default mode is not served.
  timer_ = Platform::UI::Timer::Schedule(0.5, true, [this](Platform::UI::Timer&) { checkForRequestedCD(); },
                                         Platform::RunLoopMode::ModalPanel);
  // The USB wording is used when the loaded texts define it, and the CD wording otherwise.
  const char* format = GetInstallerLocalization().IsDefined("PleaseInsertUSB%s") ? "{PleaseInsertUSB%s}" : "{PleaseInsertCD%s}";
  text_->SetStringValue(Localized(format, request.mediumName.c_str()));
  cancel_->SetTitle(LocalizedButtonTitle("{Cancel}"));
  selectFolder_->SetTitle(LocalizedButtonTitle("{SelectFolder}"));
  dialog_->SetTitle(LocalizedText("{Installer}"));
  dialog_->Center();
  modal_ = true;
  app.RunModal(dialog_.get());
  modal_ = false;
  if (current_ == &request) closeCDRequestDialog();  // the application's end
}

void MediaRequestDialog::checkForRequestedCD() {
  if (current_ == nullptr) return;
  const std::string found = Std(FindMediaVolume(current_->volumeName.c_str(), current_->checkFile.c_str()));
  if (!found.empty()) {
    // The request must get its answer before the close, which clears current_ and lets a waiting
    // thread continue.
    current_->response = found;
    response_ = found;
    closeCDRequestDialog();
    return;
  }
  if (eject_) eject_();  // a wrong disc comes out; the timer looks again in 0.5 s
}

void MediaRequestDialog::clickedCDRequestDialogSelectFolder() {
  if (current_ == nullptr) return;
  Platform::UI::OpenPanel panel;
  panel.SetCanChooseFiles(false);
  panel.SetCanChooseDirectories(true);
  panel.SetPrompt(LocalizedText("{Choose}"));
  // current_ is tested again because the request may have ended while the panel was open, and the
  // lines below read from it.
  if (panel.RunModal() != Platform::UI::kFilePanelOK || current_ == nullptr) return;
  const std::string folder = panel.Filename();
  if (folder.empty()) return;
  if (!HoldsCheckFile(folder, current_->checkFile)) {
    // Not this medium: still asked for, and the user is told why nothing happened.
    const char* format = GetInstallerLocalization().IsDefined("PleaseInsertUSB%s") ? "{PleaseInsertUSB%s}" : "{PleaseInsertCD%s}";
    const std::string refusal = Localized("{MediaNotInFolder%s}", folder.c_str());
    text_->SetStringValue(refusal + " " + Localized(format, current_->mediumName.c_str()));
    if (Platform::UI::Application::IsInitialized()) Platform::UI::Application::Shared().Beep();
    // The dialog, its timer and the lock stay as they are, so the user can pick again or insert
    // the medium.
    return;
  }
  std::string answer = Std(ToBackslashes(STL::String(folder.c_str())));
  // The answer always ends in a backslash: "/Volumes/Disc" becomes "\Volumes\Disc\".
  if (answer.empty() || answer.back() != '\\') answer.push_back('\\');
  current_->response = answer;
  response_ = answer;
  closeCDRequestDialog();
}

// Ends the request on show, whether or not it has an answer; a response nobody filled stays empty.
// The test of current_ makes a second call harmless, as the lock must be released once only.
void MediaRequestDialog::closeCDRequestDialog() {
  if (current_ == nullptr) return;
  if (timer_) timer_->Invalidate();
  // Hidden directly and not through EndSheet, because the dialog was never counted by BeginSheet.
  dialog_->OrderOut();
  owner_.EndModalSession(*dialog_, Platform::UI::kModalResponseAbort, [this] { return modal_; });
  // Cleared before the unlock, so a thread that was waiting finds the dialog free when it tries
  // again.
  current_ = nullptr;
  Quorvane::Thread::MutexUnlock(&lock_);
}

// Waits until no request is on show, then copies response_ under the lock. RequestMediaFromUser
// uses only the waiting and returns the response from its own request, which a later request
// cannot overwrite.
std::string MediaRequestDialog::blockUntilCDRequestCompletesAndGetResponse() {
  Quorvane::Thread::MutexLock(&lock_);
  std::string copy = response_;
  Quorvane::Thread::MutexUnlock(&lock_);
  return copy;
}

// Closing the window ends the request with no medium, so the caller gets an empty string.
bool MediaRequestDialog::WindowShouldClose(Platform::UI::Window&) {
  closeCDRequestDialog();
  return false;
}
