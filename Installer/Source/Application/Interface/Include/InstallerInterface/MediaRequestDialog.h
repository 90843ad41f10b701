// The media request: asks the user to insert a disc or a USB medium and closes by itself as soon
// as a mounted volume holds the medium's check file (looked for every 0.5 s; a wrong optical disc
// is ejected each time). The user may also point at a folder that holds the medium's files (a
// copy, or a mount the volume list does not show): it is taken when it holds the check file, and
// otherwise the request stays. Cancel answers "".
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Platform/UI/Button.h"
#include "Platform/UI/TextField.h"
#include "Platform/UI/Timer.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowDelegate.h"
#include "Quorvane/Sys/Mutex.h"

class InstallerInterface;

class MediaRequestDialog : public Platform::UI::WindowDelegate {
 public:
  // What one request asks for and, once the dialog closed, its answer.
  struct Request {
    std::string volumeName;  // may be empty: any volume name
    std::string checkFile;   // the file that identifies the medium, relative to its root
    std::string mediumName;  // its display name
    std::string response;    // the medium's folder in "\" form with a trailing "\", or ""
  };

  explicit MediaRequestDialog(InstallerInterface& owner);
  ~MediaRequestDialog() override;
  MediaRequestDialog(const MediaRequestDialog&) = delete;
  MediaRequestDialog& operator=(const MediaRequestDialog&) = delete;

  // Any thread: shows the dialog and waits until it closed; the medium's folder or "".
  std::string RequestMediaFromUser(const char* volumeName, const char* checkFile, const char* mediumName);

  // Shows the dialog modally until it closes; a dialog already open (another thread's) is waited
  // for first.
  void doCDRequestDialog(Request& request);
  void checkForRequestedCD();
  void closeCDRequestDialog();
  void clickedCDRequestDialogCancel() { closeCDRequestDialog(); }
  void clickedCDRequestDialogSelectFolder();
  std::string blockUntilCDRequestCompletesAndGetResponse();

  // What ejects the wrong media between looks; tests replace it.
  void SetEjector(std::function<void()> eject) { eject_ = std::move(eject); }

  // The close box cancels.
  bool WindowShouldClose(Platform::UI::Window& window) override;

  Platform::UI::Window& Dialog() const { return *dialog_; }
  Platform::UI::TextField& Text() const { return *text_; }
  Platform::UI::Button& CancelButton() const { return *cancel_; }
  Platform::UI::Button& SelectFolderButton() const { return *selectFolder_; }
  bool IsOpen() const { return current_ != nullptr; }

 private:
  InstallerInterface& owner_;
  std::unique_ptr<Platform::UI::Window> dialog_;
  Platform::UI::TextField* text_ = nullptr;
  Platform::UI::Button* cancel_ = nullptr;
  Platform::UI::Button* selectFolder_ = nullptr;
  std::unique_ptr<Platform::UI::Timer> timer_;
  std::function<void()> eject_;
  Request* current_ = nullptr;
  std::string response_;  // the last answer
  bool modal_ = false;
  Quorvane::Thread::Mutex lock_;  // held by the interface thread while the dialog is open
};
