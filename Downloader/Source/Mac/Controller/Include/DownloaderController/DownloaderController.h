// The downloader application's controller: one per process. It reads the start-up files of the
// bundle and the command line, builds the windows, decides once launching has finished what the
// run is (the licence agreement, a background run, a metainfo file of its own or from the
// launcher, or nothing to download), passes the server-configuration step, shows the window and
// starts the sessions through the download manager, and handles their end: completion and
// launching the game, errors, and stopping at the user's or the launcher's request.
//
// Everything here runs on the main thread, except where a method says otherwise.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Downloader/DownloaderOptions.h"
#include "Downloader/ResponseInfo.h"
#include "DownloaderApp/BackgroundReply.h"
#include "DownloaderApp/DownloaderHost.h"
#include "DownloaderInterface/LicenseWindow.h"
#include "DownloaderInterface/MainMenu.h"
#include "DownloaderInterface/PreferencesWindow.h"
#include "DownloaderInterface/StateDisplay.h"
#include "DownloaderInterface/UserDefaults.h"
#include "Platform/UI/ApplicationDelegate.h"
#include "Platform/UI/Timer.h"
#include "Platform/UI/WindowDelegate.h"

class AutoThrottle;
class LauncherClient;

namespace Downloader {
class CDownloadManager;
struct DownloadState;
}  // namespace Downloader

// What the controller shows outside its windows: the program's terminal progress line.
class ProgressObserver {
 public:
  virtual ~ProgressObserver() = default;
  virtual void OnProgress(const DownloaderInterface::DisplayRecord& /*shown*/, const std::string& /*activity*/) {}
  virtual void OnMessage(const std::string& /*text*/) {}
};

class DownloaderController : public Platform::UI::ApplicationDelegate,
                             public Platform::UI::WindowDelegate,
                             public DownloaderInterface::DisplayHost,
                             public DownloaderInterface::MenuHost,
                             public DownloaderHost {
 public:
  // Exit statuses of the program.
  static constexpr int kExitDone = 0;
  static constexpr int kExitFailed = 1;
  static constexpr int kExitStartupFailed = 2;
  static constexpr int kExitNothingToDownload = 3;

  // Bundle identifiers of the applications the downloader watches and launches.
  static constexpr const char* kGameIdentifier = "com.quorvane.korrathrealmers";
  static constexpr const char* kLauncherIdentifier = "com.quorvane.launcher";
  static constexpr const char* kUpdaterIdentifier = "com.quorvane.HXUpdate";

  DownloaderController();
  ~DownloaderController() override;
  DownloaderController(const DownloaderController&) = delete;
  DownloaderController& operator=(const DownloaderController&) = delete;

  static DownloaderController* Shared();

  // Class initialisation: user defaults, working folder, logging, the command line (argv as the
  // process got it, the interface layer's own options taken out) and the mode.
  static void InitializeClass(int argc, const char* const* argv);
  // Records the shared controller and opens the skin archive from the bundle's resources; false
  // (with the reason in the main log) when it cannot be opened.
  bool AwakeFromNib();
  void SetManager(Downloader::CDownloadManager* manager) { manager_ = manager; }
  Downloader::CDownloadManager* Manager() const { return manager_; }
  void SetProgressObserver(ProgressObserver* observer) { observer_ = observer; }
  int ExitStatus() const { return exitStatus_; }
  // Unattended runs (no window, nobody to press the finished button) end once the download is
  // complete and whatever it launches was started; a seeding run goes on until it is stopped.
  void SetQuitWhenDone(bool quit) { quitWhenDone_ = quit; }

  // Application delegate.
  void ApplicationDidFinishLaunching() override;
  Platform::UI::TerminateReply ApplicationShouldTerminate() override;
  void ApplicationWillTerminate() override;
  void ApplicationDidBecomeActive() override { applicationActive_ = true; }
  void ApplicationDidResignActive() override { applicationActive_ = false; }
  bool ApplicationShouldHandleReopen(bool hasVisibleWindows) override;
  // The main window's close box.
  bool WindowShouldClose(Platform::UI::Window& window) override;
  bool ValidateMenuItem(const Platform::UI::MenuItem& item) override;

  // Start-up pieces, public for the tests.
  void InitializeUserInterface();
  bool LoadResponseFile(const std::string& path);
  bool RequestTorrentPathToLauncher();
  void FetchServerConfig();
  void FinishServerConfig();
  void ShowDownloaderWindow();
  void StartDownloading();
  void SetupNoTorrentMode();

  // Background runs.
  bool IsBackgroundDownload();
  int DetermineBackgroundMode();
  void BackgroundDownloadingMode(int mode);
  void StartBackgroundDownloading();

  // DownloaderHost: from the manager and its sessions. Session threads:
  bool PushSessionStateToDisplay(const Downloader::DownloadState& state, const Downloader::UPnPDeviceState& mapping,
                                 int displayIndex, uint32_t& handedOver) override;
  void LogSessionLine(const char* text) override;
  // Main thread:
  void StartRefreshTimer() override;
  void StopRefreshTimer() override;
  void StopAutoThrottle() override;
  void UpdateStateNow() override;
  void AdaptForComplete() override;
  void SessionThreadEnded() override;
  void ShowErrorSheet(int result, int code, uint64_t subcode, const std::string& name) override;
  // Any thread: a folder or file panel on the main thread, until a usable one or a cancel.
  bool ChooseDownloadDirectory(char* path, size_t capacity) override;
  bool ChooseDownloadFile(char* path, size_t capacity) override;
  LauncherClient* Launcher() override { return launcher_.get(); }
  bool BackgroundRun() override { return backgroundCached_ == 1; }
  int DownloadMode() override { return downloadMode_; }
  std::atomic<uint8_t>* HttpDownloadSwitch() override { return &httpSwitch_; }
  std::atomic<uint8_t>* PeerToPeerSwitch() override;
  std::atomic<uint8_t>* PeerToPeerAllowed() override;
  bool FastBackground() override;
  // The launcher's close (its message, or the link broke), and its show-or-hide.
  void CloseByLauncher();
  void ShowToggleWindow();

  // Buttons and menus.
  void MainExitButtonClicked();
  void ExitDownloader();
  void ShowPreferences() override;
  void ShowConnectionInfo() override;
  void ShowLog() override;
  void ShowAboutPanel() override;
  void RevealInFileManager() override;
  bool CanRevealInFileManager() override;
  void OpenTechSupport() override;
  void OpenFirewallHelp() override;
  void Quit() override;
  // The main menu, once the windows are made.
  DownloaderInterface::MainMenu* Menus() { return menus_.get(); }
  void ShowWindow(bool shown);
  void ToggleChildDialogs(bool shown);

  // Launching.
  void LaunchTarget(const std::string& target);
  void ReadyToManualLaunch(const std::string& target);

  // State, for the tests.
  bool Hidden() const { return hidden_; }
  bool CanTerminate() const { return canTerminate_; }
  bool DownloadFinished() const { return downloadFinished_; }
  bool ResponseLoaded() const { return responseLoaded_; }
  const Downloader::ResponseInfo& Response() const { return response_; }
  const std::string& TorrentFile() const { return torrentFile_; }
  const std::string& PaneUrl() const { return paneUrl_; }
  const std::string& ResourceFolder() const { return resources_; }
  int BackgroundMode() const { return backgroundMode_; }
  bool ServerConfigFinished() const { return configFinished_; }
  bool ManualLaunchReady() const { return manualLaunchReady_; }
  const std::string& LastLaunchMessage() const { return lastLaunchMessage_; }
  DownloaderInterface::StateDisplay& Display() { return *display_; }
  DownloaderInterface::PreferencesWindow& Preferences() { return *preferences_; }
  DownloaderInterface::LicenseWindow& License() { return *license_; }

  // DisplayHost.
  int CurrentSessionIndex() override;
  int SessionCount() override;
  bool MultiSessionInterface() override;
  int ChosenSession() override;
  std::string DownloadLabel() override;
  bool Cancelling() override { return cancelling_; }
  bool LauncherLinked() override;
  void SendStatusToLauncher(const std::string& text, int value) override;
  void SendProgressToLauncher(const DownloaderInterface::DisplayRecord& shown) override;
  void SelectPreviousSession() override;
  void SelectNextSession() override;
  void SetApplicationIcon(const Platform::UI::ImageRef& icon) override;

 private:
  void LoadModeFile(const std::string& path);
  void LoadPaneFile(const std::string& path);
  void LoadCookieFile(const std::string& path);
  void InitializeLanguageAndLocalize();
  void InitializeDownloader();
  void Localize();
  // The absolute path of the chosen (else the last) session's download; empty when none is known.
  std::string RevealPath();
  void LogMain(const std::string& line);
  void Message(const std::string& text);
  void Terminate();
  // The unattended end of a complete download, unless the run seeds.
  bool QuitsWhenDone();
  void UpdateActivity(int32_t activity, const std::string& label);
  void OnBackgroundTorrentHeader(const char* name, const char* value);
  bool OnBackgroundCheckDone(int done, int status);
  bool OnBackgroundTorrentData(const char* bytes, size_t length, int done, int status);
  void MakeUnattended();
  std::string CachePath() const;
  void WatchApplications();
  bool IsAppRunning(const char* identifier);
  void OnTerminate(const char* identifier, std::function<void()> action);
  void StartLaunchAndWaitTimer();
  void StopLaunchAndWaitTimer();

  Downloader::CDownloadManager* manager_ = nullptr;
  ProgressObserver* observer_ = nullptr;
  std::unique_ptr<DownloaderInterface::StateDisplay> display_;
  std::unique_ptr<DownloaderInterface::PreferencesWindow> preferences_;
  std::unique_ptr<DownloaderInterface::LicenseWindow> license_;
  std::unique_ptr<DownloaderInterface::MainMenu> menus_;
  std::unique_ptr<LauncherClient> launcher_;
  std::unique_ptr<AutoThrottle> throttle_;
  std::atomic<uint8_t> httpSwitch_{0};
  std::atomic<bool> choosing_{false};
  std::string bundle_;
  std::string resources_;
  std::string torrentFile_;
  std::string paneUrl_;
  std::string uiLanguage_;
  Downloader::ResponseInfo response_;
  bool responseLoaded_ = false;
  bool hidden_ = false;
  bool hasLicense_ = false;
  int downloadMode_ = 0;
  int exitStatus_ = kExitDone;
  std::string trackerProblemSaid_;  // the last tracker failure written as a message
  bool canTerminate_ = true;
  bool downloadFinished_ = false;
  bool downloadFailed_ = false;
  bool cancelling_ = false;
  bool clickCancelButton_ = false;
  bool sessionsRunning_ = false;
  bool configFinished_ = false;
  bool terminated_ = false;
  bool quitWhenDone_ = false;
  int backgroundCached_ = -1;  // IsBackgroundDownload's answer, once known
  bool manualLaunchReady_ = false;
  std::string manualLaunchTarget_;
  std::string lastLaunchMessage_;
  std::string lastRegistered_;
  std::atomic<bool> applicationActive_{true};
  int backgroundMode_ = 0;
  DownloaderApp::BackgroundReply backgroundReply_;
  std::unique_ptr<Platform::UI::Timer> configTimer_;
  std::unique_ptr<Platform::UI::Timer> launchAndWaitTimer_;
  std::unique_ptr<Platform::UI::Timer> watchTimer_;
  std::unique_ptr<Platform::UI::Timer> completionTimer_;
  // The application watched for its end, and what its end does.
  std::string watchedIdentifier_;
  bool watchedWasRunning_ = false;
  std::function<void()> watchedAction_;
  std::vector<std::string> runningBefore_;
  bool watchLaunches_ = false;
  bool watchUpdaterLaunch_ = false;
};
