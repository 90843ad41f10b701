// The installer application's controller: the application delegate, the owner of what the
// installer shows, and the host of the controller thread that runs start-up and each install run.
// One instance per process, reached through GetInstallerController from every thread; its methods
// other than the thread functions belong to the main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "Platform/UI/ApplicationDelegate.h"
#include "Quorvane/Sys/Containers.h"
#include "Quorvane/Sys/Event.h"
#include "Quorvane/Sys/Thread.h"
#include "ScriptModel/InstallerStatus.h"

class InstallerInterface;
class InterfaceHost;

namespace Platform::UI {
class Alert;
class Menu;
class MenuItem;
}  // namespace Platform::UI

// What shows the progress of a run: the progress sheet, or, without windows, a line on the
// terminal. Every call comes on the main thread.
class InstallerProgressView {
 public:
  virtual ~InstallerProgressView() = default;
  virtual void Show(const std::string& /*notesPath*/) {}
  virtual void SetPhase(const std::string& /*phase*/, uint64_t /*bytes*/) {}
  virtual void SetMessage(const std::string& /*text*/) {}
  virtual void UpdateBar(float /*fraction*/, const std::string& /*patchText*/) {}
  virtual void SetStopEnabled(bool /*enabled*/) {}
  // Turns the Stop button into an OK button the user clicks (ClickedProgressSheetStopButton);
  // false when there is no button to click, and the run goes on at once.
  virtual bool OfferOK() { return false; }
  // A status list as it is shown or written to the message log.
  virtual void ShowList(const std::string& /*message*/, const InstallerStatusList& /*list*/) {}
  virtual void Hide() {}
};

class Installer final : public Platform::UI::ApplicationDelegate {
 public:
  // How the process ends: the run succeeded, it failed or was stopped, start-up failed, nothing
  // could be started.
  static constexpr int kExitSucceeded = 0;
  static constexpr int kExitRunFailed = 1;
  static constexpr int kExitStartupFailed = 2;
  static constexpr int kExitNothingToDo = 3;

  Installer();
  ~Installer() override;
  Installer(const Installer&) = delete;
  Installer& operator=(const Installer&) = delete;

  // The wake-up: stores the controller, opens the skin archive from the resource folder (empty:
  // the bundle's), raises the open-file limit, builds the menus. False when the skin archive
  // cannot be opened.
  bool AwakeFromNib(const std::string& resourceFolder = std::string());
  void SetProgressView(InstallerProgressView* view) { progressView_ = view; }
  InstallerProgressView* ProgressView() const { return progressView_; }

  // The installer's windows, made after the wake-up on the main thread: from then on progress,
  // status lists, the install folder, the game folder and media requests go to them. Without
  // them (no display) the progress view and the application's alerts serve. The bundle pictures
  // are looked for in the resource folder (empty: the bundle's). CloseWindows, on the main
  // thread once the application has ended, takes them down.
  void OpenWindows(const std::string& resourceFolder = std::string());
  void CloseWindows();
  // Any thread; null without windows.
  InstallerInterface* Interface() const { return interface_.load(std::memory_order_acquire); }
  // What the windows are told of the run: the engine's flags and launcher link.
  static InterfaceHost& EngineHost();

  // Controller thread: asks for the install folder in the install-path sheet and waits for the
  // answer. The folder ("\" form, a trailing "\") and the folder the install adds below it; false
  // when the user cancelled or the application is ending.
  bool ChooseInstallFolder(Quorvane::STL::String& folder, Quorvane::STL::String& appended);
  // Controller thread: the find-game form of the sheet; the folder ("/" form) or "" when cancelled.
  Quorvane::STL::String FindGamePath(const std::string& start, const std::string& product);

  // Application delegate.
  void ApplicationDidFinishLaunching() override;
  Platform::UI::TerminateReply ApplicationShouldTerminate() override;
  void ApplicationWillTerminate() override;
  bool ApplicationOpenFile(const std::string& path) override;
  bool ApplicationShouldHandleReopen(bool hasVisibleWindows) override;
  void ApplicationDidBecomeActive() override;
  void ApplicationDidResignActive() override;
  void ApplicationDidHide() override;
  void ApplicationDidUnhide() override;
  bool ValidateMenuItem(const Platform::UI::MenuItem& item) override;
  // Closing the main window asks for a cancel and never closes it.
  bool WindowShouldClose();

  // Main-thread methods behind the bridges.
  void ProgressSheetShow(const std::string& notesPath);
  void ProgressSheetSetMessage(const std::string& text);
  void ProgressSheetUpdateBar(float fraction, const std::string& patchText);
  void ProgressSheetSetPhase(const std::string& phase, uint64_t bytes);
  void ProgressSheetDisableStop();
  void ProgressSheetEnableStop();
  // The Stop button becomes OK; its click signals the event.
  void ProgressSheetWaitForOK(Quorvane::Thread::Event* event);
  // The Stop button (OK while a run waits for it): a cancel request, ignored while it is disabled.
  void ClickedProgressSheetStopButton();
  void ShowMainWindowFront();
  void ShowWindow(bool show);
  void ShowToggle();
  // The status list with its buttons; 1 or 2 for the button clicked.
  int32_t DoErrorSheet(const InstallerStatusList& list, const std::string& message, const std::string& firstButton,
                       const std::string& secondButton, int32_t defaultAnswer);
  void CancelErrorDialog();
  // The media request: the found volume's path, or "" when the user gave up.
  Quorvane::STL::String DoCDRequestDialog(const std::string& volumeName, const std::string& checkFile,
                                          const std::string& mediumName);
  // Menu titles from the localization table; start-up calls it once the table is loaded.
  void LocalizeMenus();
  // The main menu's item for a name such as "menuQuit"; null when there is none.
  Platform::UI::MenuItem* MenuItemNamed(const char* name) const;

  // The exit status the process returns.
  int ExitStatus() const { return exitStatus_.load(); }
  void SetExitStatus(int status) { exitStatus_.store(status); }
  // The controller thread, joined at termination.
  void SetControllerThread(Quorvane::Thread::ThreadRecord* record) { controllerThread_ = record; }

 private:
  void BuildMenus();

  InstallerProgressView* progressView_ = nullptr;
  std::unique_ptr<InstallerInterface> windows_;
  std::atomic<InstallerInterface*> interface_{nullptr};
  bool progressVisible_ = false;
  bool stopEnabled_ = false;
  float barValue_ = 0;
  Quorvane::Thread::Event* okEvent_ = nullptr;
  std::unique_ptr<Platform::UI::Alert> errorSheet_;
  std::atomic<int> exitStatus_{kExitSucceeded};
  Quorvane::Thread::ThreadRecord* controllerThread_ = nullptr;
};

// The process's controller, once AwakeFromNib ran; null before.
Installer* GetInstallerController();

// The controller thread: start-up and dispatch of each run (in patch mode one per patch).
int32_t RunInstallThread(void* argument);
// A run has ended: hands over to the controller thread and terminates the application when the
// controller decided to quit. Any thread.
void FinishInstallThread();
// True when another installer already runs; only the first call looks.
bool EnsureSingleInstance();
// The path is removed when the application terminates (a folder once it is empty).
InstallerStatus RegisterTemporaryPath(const char* path);
// Every entry below the folder, a sub-folder's contents before the sub-folder.
void RegisterFolderContentsForRemoval(const char* folder);
