/*
 * Drives the downloader from command line to exit. InitializeClass reads the options and sets up
 * logging, AwakeFromNib builds the windows, and ApplicationDidFinishLaunching picks the way in:
 * licence, background run, metainfo at hand, or a path from the launcher. These ways lead through
 * FetchServerConfig and ShowDownloaderWindow to StartDownloading, or to SetupNoTorrentMode when
 * there is nothing to fetch. The manager then reports back through AdaptForComplete,
 * ShowErrorSheet and SessionThreadEnded. The flags canTerminate_, sessionsRunning_ and
 * downloadFinished_ decide what a request to close does, and exitStatus_ keeps the outcome.
 */
#include "DownloaderController/DownloaderController.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "Downloader/DownloadManager.h"
#include "Downloader/DownloadParams.h"
#include "Downloader/DownloadSession.h"
#include "Downloader/DownloadState.h"
#include "Downloader/EngineLog.h"
#include "Downloader/IniSettings.h"
#include "Downloader/ServerConfig.h"
#include "Downloader/ServerConfigFetch.h"
#include "Downloader/StatusTexts.h"
#include "Downloader/StringTable.h"
#include "DownloaderApp/AutoThrottle.h"
#include "DownloaderController/SystemRequirements.h"
#include "DownloaderApp/IdleState.h"
#include "DownloaderApp/LauncherClient.h"
#include "DownloaderApp/LauncherMessages.h"
#include "Platform/UI/FilePanel.h"
#include "DownloaderInterface/AboutBox.h"
#include "DownloaderInterface/Launching.h"
#include "DownloaderInterface/ReleaseNotes.h"
#include "Platform/RunLoop/RunLoop.h"
#include "Platform/SystemLog/SystemLog.h"
#include "Platform/UI/Alert.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Workspace.h"
#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/Log.h"
#include "Quorvane/Sys/System.h"
#include "Quorvane/Sys/Time.h"
#include "Shared/Controls/MsgBoxController.h"
#include "Shared/SkinHandling/SkinResMng.h"
#include "Shared/SkinHandling/VKRAdditions.h"
#include "Shared/ZRegCompat/ZRegCompat.h"

namespace UI = Platform::UI;
namespace STL = Quorvane::STL;
using Downloader::GetDownloadParams;
using DownloaderInterface::UserDefaults;

namespace {

// Set by AwakeFromNib and cleared by the destructor, so it is null outside that span and callbacks
// must test it.
DownloaderController* gShared = nullptr;

// Class state: set by InitializeClass before the controller exists.
struct ClassState {
  Downloader::DownloaderOptionMap options;
  bool hidden = false;
  // Used unless the options give a port other than 0.
  uint16_t linkPort = 9112;
  // Two bits are tested below: 0x100 shows the window in a hidden run, and 0x200 leaves out the
  // time limit on waiting for the updater.
  uint32_t loggingFlags = 0;
  bool initialized = false;
};
ClassState& Class() {
  static ClassState state;
  return state;
}

// 64 MB, as the file is read into memory whole.
constexpr size_t kMaxResponseFile = 64u << 20;

std::string Std(const STL::String& text) { return std::string(text.data(), text.size()); }

// True for a folder as well, which suits the ".app" bundles; IsPlainFile is the stricter test.
bool Exists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

bool IsPlainFile(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The whole of a small file; false when it is missing or larger than limit, with the reason in
// why when given.
bool ReadWhole(const std::string& path, size_t limit, std::string* out, std::string* why = nullptr) {
  std::string reason;
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    reason = std::strerror(errno);
  } else if (!S_ISREG(info.st_mode)) {
    // Sorted out by stat first, since opening a folder or a pipe as a stream would fail unclearly
    // or block.
    reason = S_ISDIR(info.st_mode) ? "it is a folder" : "it is not a plain file";
  } else if (static_cast<size_t>(info.st_size) > limit) {
    reason = "it is larger than " + std::to_string(limit >> 20) + " MB";
  } else {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      // An empty file counts as read, with an empty text.
      out->assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (!in.bad()) return true;
    }
    reason = "it cannot be read";
  }
  if (why != nullptr) *why = reason;
  return false;
}

// Passes the text as an argument, so a percent sign in a path isn't taken for a format.
void SystemLog(const std::string& text) { Platform::SystemLog("%s", text.c_str()); }

// Runs as a signal handler, so it keeps to write(), which may be called there, and leaves out
// printf and the logs. The size less 1 drops the closing zero.
void OnBrokenPipe(int) {
  static const char kText[] = "Broken pipe handler called, ignoring\n";
  [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, kText, sizeof kText - 1);
}

// Moves the work to the main thread without waiting for it. The controller is looked up when the
// block runs, because it may be gone by then.
bool LauncherConnectionLost(void*, int32_t) {
  Platform::PerformOnMainThread(
      [] {
        if (gShared != nullptr) gShared->CloseByLauncher();
      },
      false);
  return true;
}

}  // namespace

DownloaderController* DownloaderController::Shared() { return gShared; }

DownloaderController::DownloaderController() = default;

// The hooks carry this object's address, so they are taken back before the object goes.
DownloaderController::~DownloaderController() {
  SetLauncherControllerHooks(nullptr);
  if (gShared == this) gShared = nullptr;
}

// Must run before AwakeFromNib, which reads the hidden flag set here. Inside, the options are
// parsed before the log folder is chosen, since they can name it, and that folder is set before
// the first log line.
void DownloaderController::InitializeClass(int argc, const char* const* argv) {
  ClassState& state = Class();
  DownloaderRequirements::RaiseOpenFileLimit();
  DownloaderInterface::RegisterDownloaderDefaults(UserDefaults::Standard());
  char folder[1024] = {};
  // Relative names such as "Korrath Realms.app" are looked up from here on in the program's own
  // folder.
  if (Quorvane::System::GetApplicationDirectory(folder, sizeof folder)) Quorvane::File::SetWorkingDirectory(folder);
  Downloader::LogSettings::SetFolder("Logs/");
  Downloader::OptionParseStop stop;
  state.options = Downloader::ParseCommandLine(argc, argv, &stop);
  if (stop.stopped) {
    std::fprintf(stderr, "downloader: %s: %s; the options after it are not read (see --usage)\n", stop.argument.c_str(),
                 stop.reason.c_str());
  }
  // Applied now for the settings needed at start-up, and again by LoadResponseFile after the
  // metainfo has set its own values.
  Downloader::ApplyOptions(GetDownloadParams(), state.options);
  // Each user and each run logs into a folder of its own, never beside the program.
  Downloader::LogSettings::UseRunFolder(GetDownloadParams().logFolder.c_str());
  int32_t logging = 0;
  if (!ZRegLoadNumber("Quorvane Downloader", "Logging", 1, &logging)) logging = 0;
  // The option raises a stored 0 to 1; a stored level such as 3 is kept.
  if (GetDownloadParams().log && logging == 0) logging = 1;
  Downloader::LogSettings::SetEnabled(logging != 0);
  Downloader::LogSettings::SetFlags(static_cast<uint32_t>(logging));
  state.loggingFlags = static_cast<uint32_t>(logging);
  // With logging off and neither game beside the program, slot 0 is shut off altogether.
  if (logging == 0 && !Exists("Korrath Realms.app") && !Exists("Valdrune II.app")) {
    Quorvane::Log::SetSlotOption(0, Quorvane::Log::kOptionDisabled, 1);
  }
  state.hidden = GetDownloadParams().hiddenProcessing != 0;
  if (GetDownloadParams().hiddenPort != 0) state.linkPort = static_cast<uint16_t>(GetDownloadParams().hiddenPort);
  SystemLog(state.hidden ? "hidden" : "visible");
  Quorvane::Log::Printf(4, Downloader::GetMainLogPath(), "%s",
                        state.hidden ? "Downloader running hidden.\n" : "Downloader running visible.\n");
  Quorvane::Log::CloseExpiredFiles(true);
  state.initialized = true;
}

// Opens the skin archive before building any window. On failure it leaves the exit status set and
// returns false, with the windows not made.
bool DownloaderController::AwakeFromNib() {
  gShared = this;
  hidden_ = Class().hidden;
  char bundle[1024] = {};
  if (Quorvane::System::GetBundlePath(bundle, sizeof bundle)) bundle_ = bundle;
  resources_ = bundle_ + "/Contents/Resources";
  SkinResMng::Instance()->SetArchiveName("SkinDownloader.vkr");
  if (!SkinResMng::Instance()->Open(resources_.c_str())) {
    // Lets ApplicationShouldTerminate agree at once, as there is no download to stop.
    canTerminate_ = true;
    LogMain("Downloader couldn't open the skin data file.\n");
    Message("the skin archive SkinDownloader.vkr cannot be opened in " + resources_);
    exitStatus_ = kExitStartupFailed;
    return false;
  }
  MsgBoxController::Shared()->awakeFromNib();
  display_ = std::make_unique<DownloaderInterface::StateDisplay>(*this);
  preferences_ = std::make_unique<DownloaderInterface::PreferencesWindow>(UserDefaults::Standard(), DownloaderInterface::GetLiveSwitches());
  license_ = std::make_unique<DownloaderInterface::LicenseWindow>();
  menus_ = std::make_unique<DownloaderInterface::MainMenu>(*this);
  menus_->Install();
  // Sends the window's close request to WindowShouldClose, which may refuse it.
  display_->Main().GetWindow().SetDelegate(this);
  display_->Main().exitButton->SetAction([this](UI::Control*) { MainExitButtonClicked(); });
  // Plain functions with the controller as context, through which the launcher's messages reach
  // it.
  LauncherControllerHooks hooks;
  hooks.closeByLauncher = [](void* self) { static_cast<DownloaderController*>(self)->CloseByLauncher(); };
  hooks.toggleWindow = [](void* self) { static_cast<DownloaderController*>(self)->ShowToggleWindow(); };
  hooks.context = this;
  SetLauncherControllerHooks(&hooks);
  return true;
}

// Writes the line as given: callers add the line break themselves.
void DownloaderController::LogMain(const std::string& line) {
  Quorvane::Log::Printf(4, Downloader::GetMainLogPath(), "%s", line.c_str());
  Quorvane::Log::CloseExpiredFiles(true);
}

// Dropped when no observer is set.
void DownloaderController::Message(const std::string& text) {
  if (observer_ != nullptr) observer_->OnMessage(text);
}

// Sets the flag even when there is no application object yet. ApplicationDidFinishLaunching tests
// it to stop a start that has already failed.
void DownloaderController::Terminate() {
  terminated_ = true;
  if (UI::Application::IsInitialized()) UI::Application::Shared().Terminate();
}

// ---- Start-up files and the interface ----

void DownloaderController::LoadModeFile(const std::string& path) {
  std::string text;
  // An unreadable file leaves the mode as it was; a text without a number gives 0.
  if (ReadWhole(path, 4096, &text)) downloadMode_ = std::atoi(text.c_str());
}

void DownloaderController::LoadPaneFile(const std::string& path) {
  std::string url, why;
  if (DownloaderInterface::ReadPaneFile(path, &url, &why)) {
    paneUrl_ = url;
  } else if (!why.empty()) {
    LogMain(why + "\n");
    Message(why);
  }
}

void DownloaderController::LoadCookieFile(const std::string& path) {
  Downloader::DownloadParams& params = GetDownloadParams();
  // A file named by the options wins over the one in the bundle.
  const std::string file = params.cookieFile.empty() ? path : Std(params.cookieFile);
  std::string text;
  if (!ReadWhole(file, 64 * 1024, &text)) return;
  // Splits at the first equals sign, so "id=a=b" gives the name "id" and the value "a=b". A text
  // without one is ignored.
  const size_t equals = text.find('=');
  if (equals == std::string::npos) return;
  params.cookieName = text.substr(0, equals).c_str();
  params.cookieData = text.substr(equals + 1).c_str();
}

// Connects to the launcher first, so that later failures can be reported to it. Then it loads the
// metainfo, which may set the language, then the texts and skins. Two cases end the run early
// through Terminate: no launcher in hidden mode, and a program started inside a language pack.
void DownloaderController::InitializeUserInterface() {
  ClassState& state = Class();
  Downloader::DownloadParams& params = GetDownloadParams();
  if (hidden_) {
    launcher_ = std::make_unique<LauncherClient>(state.linkPort);
    launcher_->SetConnectionLostHook(&LauncherConnectionLost, this);
    if (!launcher_->Connect(LauncherClient::kDownloaderIdentifier, 0, &HandleLauncherMessage)) {
      LogMain("Downloader couldn't reach the launcher.\n");
      Message("hidden mode: the launcher on port " + std::to_string(state.linkPort) + " cannot be reached");
      // The rest of the code takes a launcher_ that isn't null as a working link, so a failed one
      // is dropped.
      launcher_.reset();
      canTerminate_ = true;
      exitStatus_ = kExitStartupFailed;
      Terminate();
      return;
    }
  }
  // Looks for a language pack's name anywhere in the bundle's path. From there the program just
  // shows the notice to use the parent folder and quits.
  for (const char* pack : {"Kor.deDE", "Kor.enGB", "Kor.frFR", "Kor.esES"}) {
    if (bundle_.find(pack) == std::string::npos) continue;
    uiLanguage_ = Std(Downloader::GetGameLocale());
    InitializeLanguageAndLocalize();
    canTerminate_ = true;
    const std::string text = Std(Downloader::GetLocalizedString("DownloadFromParent"));
    if (hidden_ && launcher_ != nullptr) {
      launcher_->SendStatus(text.c_str(), LauncherClient::kParentFolderNotice);
    } else {
      ShowMessageBox(1, Std(Downloader::GetLocalizedString("Title")), text);
    }
    Message(text);
    exitStatus_ = kExitStartupFailed;
    Terminate();
    return;
  }
  if (Exists(resources_ + "/downloader.mode")) LoadModeFile(resources_ + "/downloader.mode");
  backgroundReply_ = DownloaderApp::BackgroundReply();
  if (IsBackgroundDownload()) {
    uiLanguage_ = Std(Downloader::GetGameLocale());
  } else {
    std::string file = resources_ + "/downloader.torrent";
    const std::string alternative = resources_ + "/altdownloader.torrent";
    // The alternative metainfo is taken when the detection answers 2 and the file is there.
    if (Downloader::DetectInstalledGameData(downloadMode_, ".") == 2 && Exists(alternative)) file = alternative;
    torrentFile_ = file;
    // The result isn't needed here: responseLoaded_ records it, and ApplicationDidFinishLaunching
    // can still ask the launcher for a path.
    LoadResponseFile(file);
  }
  if (Exists(resources_ + "/downloader.cookie") || !params.cookieFile.empty()) LoadCookieFile(resources_ + "/downloader.cookie");
  if (Exists(resources_ + "/downloader.pane")) LoadPaneFile(resources_ + "/downloader.pane");
  // After the metainfo, whose locale picks the language, and before the skins, which are loaded
  // with that locale set.
  InitializeLanguageAndLocalize();
  display_->LoadSkin();
  preferences_->LoadSkin();
  license_->LoadSkin();
  display_->Main().ShowSessionNavigation(params.torrentList.size() > 1 && params.mtui);
  InitializeDownloader();
  license_->text->SetTextColor(UI::Color::Gray(0.8));
  // The licence window is shown later only if this text could be loaded.
  if (response_.showEula != 0) hasLicense_ = license_->LoadText(resources_ + "/license.rtf");
  display_->Log().view->SetFont(UI::Font::UserFixedPitch(0));
}

// Keeps a language already set by the metainfo or the game. Otherwise the first two letters of
// LANG decide: "de_AT.UTF-8" gives German, and an unset or unlisted value gives English.
void DownloaderController::InitializeLanguageAndLocalize() {
  if (uiLanguage_.empty()) {
    // The first of the supported languages the environment prefers.
    const char* lang = std::getenv("LANG");
    uiLanguage_ = lang != nullptr && std::strncmp(lang, "de", 2) == 0   ? "German"
                  : lang != nullptr && std::strncmp(lang, "fr", 2) == 0 ? "French"
                  : lang != nullptr && std::strncmp(lang, "es", 2) == 0 ? "Spanish"
                  : lang != nullptr && std::strncmp(lang, "ko", 2) == 0 ? "Korean"
                                                                         : "English";
  }
  Downloader::SetUiLanguage(uiLanguage_.c_str());
  Localize();
  SkinResMng::SetLocale(Std(Downloader::GetUiLocaleText()).c_str());
}

void DownloaderController::Localize() {
  if (UI::ImageRef pane = VKRAdditions::imageNamed("webpane_quor.png")) display_->Main().splashImage->SetImage(pane);
  display_->Main().GetWindow().SetTitle(Std(Downloader::GetMenuText(IsBackgroundDownload() ? "BackgroundTitle" : "Title")));
  license_->Localize();
  preferences_->Localize();
  display_->ConnectionInfo().Localize();
  // The menus don't exist until AwakeFromNib has made them.
  if (menus_ != nullptr) menus_->Localize();
}

void DownloaderController::InitializeDownloader() {
  downloadFinished_ = false;
  canTerminate_ = true;
  std::srand(static_cast<unsigned>(Quorvane::Time::Now() / 1000000));
  Downloader::LogVersionBanner();
  struct sigaction action = {};
  action.sa_handler = &OnBrokenPipe;
  sigemptyset(&action.sa_mask);
  // By default SIGPIPE ends the process. With a handler, writing to a closed connection fails with
  // an error instead.
  sigaction(SIGPIPE, &action, nullptr);
  display_->ResetDisplayedState();
  display_->Refresh(true);
}

// Replaces the current metainfo with a file's, and returns false with response_ untouched when the
// file can't be read or parsed. A file named in the parameters wins over the one given. The values
// taken over here are then overruled by the command line.
bool DownloaderController::LoadResponseFile(const std::string& given) {
  Downloader::DownloadParams& params = GetDownloadParams();
  const std::string path = params.responseFile.empty() ? given : Std(params.responseFile);
  std::string bytes;
  std::string unreadable;
  if (!ReadWhole(path, kMaxResponseFile, &bytes, &unreadable)) {
    // The bundle's own metainfo file is looked for without being named: only a named one or one
    // that is there but unusable is worth a message.
    if (!params.responseFile.empty() || Exists(path)) {
      const std::string why = "the metainfo file " + path + " cannot be used: " + unreadable;
      LogMain(why + "\n");
      Message(why);
      exitStatus_ = kExitStartupFailed;
    }
    return false;
  }
  STL::String error;
  Downloader::ResponseInfo parsed;
  if (!Downloader::ParseMetainfo(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &parsed, &error)) {
    const std::string why = "the metainfo file " + path + " cannot be used: " + Std(error);
    LogMain(why + "\n");
    Message(why);
    exitStatus_ = kExitStartupFailed;
    return false;
  }
  response_ = parsed;
  // A negative value leaves the folder choice and the shown totals as they are.
  if (response_.choosePath >= 0) {
    // Falls back to the sum over the files when the metainfo gives no single length.
    const uint64_t total = response_.length != 0 ? response_.length : response_.TotalLength();
    display_->SetSingleTotals(total, total);
    params.choosePath = response_.choosePath;
  }
  if (!response_.launchTarget.empty()) params.launchTarget = response_.launchTarget;
  // -2 stands for no choice made, so the metainfo's own value stays.
  if (params.autoLaunch != -2) response_.autolaunch = params.autoLaunch;
  if (!params.locale.empty()) response_.locale = params.locale;
  uiLanguage_ = Std(response_.locale);
  // Remembers the file really used, so StartDownloading hands the same one to the manager.
  params.responseFile = path.c_str();
  // Options given on the command line win over the metainfo file.
  Downloader::ApplyOptions(params, Class().options);
  responseLoaded_ = true;
  return true;
}

// ---- The launch decision ----

void DownloaderController::ApplicationDidFinishLaunching() {
  InitializeUserInterface();
  // InitializeUserInterface may already have ended the run, and nothing may start after that.
  if (terminated_) return;
  MsgBoxController::Shared()->localize();
  preferences_->ApplyAtLaunch();
  // The download waits for the answer: accepting goes on to the server configuration, declining
  // ends the run as failed. Both handlers are set before the window can be used.
  if (responseLoaded_ && response_.showEula != 0 && hasLicense_) {
    license_->SetHandlers(
        [this] {
          UpdateActivity(0, Std(response_.downloadLabel));
          FetchServerConfig();
        },
        [this] {
          Message("the licence agreement was declined; nothing is downloaded");
          exitStatus_ = kExitFailed;
          Terminate();
        });
    license_->GetWindow().Center();
    license_->GetWindow().MakeKeyAndOrderFront();
    UI::Application::Shared().PanelPresented(&license_->GetWindow(), "panel");
    return;
  }
  if (IsBackgroundDownload()) {
    display_->Main().SetActivityText(Std(Downloader::GetLocalizedString("Waiting")));
    BackgroundDownloadingMode(DetermineBackgroundMode());
    return;
  }
  // The launcher is asked just when no metainfo was loaded, as the second test is skipped
  // otherwise.
  if (responseLoaded_ || RequestTorrentPathToLauncher()) {
    UpdateActivity(0, Std(response_.downloadLabel));
    FetchServerConfig();
    return;
  }
  SetupNoTorrentMode();
}

bool DownloaderController::RequestTorrentPathToLauncher() {
  if (launcher_ == nullptr) return false;
  // Read before asking, so an answer that arrives at once still counts as new.
  const uint64_t before = LauncherTorrentPathSerial();
  if (!launcher_->RequestTorrentPath()) return false;
  if (!WaitForLauncherTorrentPath(before, 2000)) return false;
  const std::string path = LauncherTorrentPath();
  if (path.empty()) return false;
  torrentFile_ = path;
  return LoadResponseFile(path);
}

void DownloaderController::UpdateActivity(int32_t activity, const std::string& label) { display_->UpdateActivity(activity, label); }

// ---- The server-configuration step ----

void DownloaderController::FetchServerConfig() {
  Downloader::DownloadParams& params = GetDownloadParams();
  // Also done in StartBackgroundDownloading; needed here for runs that don't pass through it.
  if (params.bgSeed.empty()) {
    if (auto server = UserDefaults::Standard().String("Background Torrent Server")) params.bgSeed = server->c_str();
  }
  STL::String url, local;
  // Both the local path and the URL must be known; the empty-URL test comes last because
  // GetConfigUrl fills it.
  const bool known = Downloader::GetConfigPath(&local) && Downloader::GetConfigUrl(&url, params.bgSeed.c_str()) && !url.empty();
  const bool fetching =
      known && Downloader::StartServerConfigFetch(
                   url.c_str(), local.c_str(),
                   [](Downloader::ServerConfigOutcome, void* self) { static_cast<DownloaderController*>(self)->FinishServerConfig(); },
                   this);
  if (!fetching) {
    // Nothing is on its way: the step ends with the copy on disk, from the run loop as ever,
    // without waiting out the fetch's time-out.
    const std::string why = known ? "No server configuration can be fetched from " + Std(url) + "."
                                  : "No server configuration can be fetched: no configuration server is known.";
    LogMain(why + "\n");
    Message(why);
    Platform::PerformOnMainThread([this] { FinishServerConfig(); }, false);
    return;
  }
  // The fetch and this timer race: after two seconds the start goes on with the copy on disk.
  configTimer_ = UI::Timer::Schedule(2.0, false, [this](UI::Timer&) { FinishServerConfig(); });
}

// Reached from the fetch's callback, the timer or the run loop. The flag lets the first one
// through, so the download isn't started twice.
void DownloaderController::FinishServerConfig() {
  if (configFinished_) return;
  configFinished_ = true;
  STL::String local;
  // A missing file isn't an error: the settings then stay as they are.
  if (Downloader::GetConfigPath(&local) && IsPlainFile(Std(local))) {
    Downloader::IniSettings::Read(local.c_str(), Downloader::GetIniSettings());
  }
  ShowDownloaderWindow();
}

void DownloaderController::ShowDownloaderWindow() {
  DownloaderInterface::MainWindow& main = display_->Main();
  std::string why;
  const std::string notes = DownloaderInterface::ChooseNotesUrl(Std(response_.notesUrl), paneUrl_, &why);
  if (!why.empty()) {
    LogMain(why + "\n");
    Message(why);
  }
  main.ShowNotes(notes);
  if (!hidden_ || launcher_ == nullptr) {
    // A background run stays out of sight except in mode 4.
    if (!IsBackgroundDownload() || backgroundMode_ == 4) {
      display_->Main().GetWindow().MakeKeyAndOrderFront();
      SystemLog("showDownloaderWindow : show");
    }
  } else {
    LogMain("Downloader started in hidden mode\n");
    // Shows the window of a hidden run for those who set this logging bit.
    if ((Class().loggingFlags & 0x100) != 0) {
      display_->Main().GetWindow().MakeKeyAndOrderFront();
      SystemLog("showDownloaderWindow : show");
    }
  }
  // Reached whether or not a window was shown.
  StartDownloading();
}

// Sets up the throttle, hands the parameters to the manager and marks the sessions as running. A
// failed start goes the same way as a finished one, through SessionThreadEnded.
void DownloaderController::StartDownloading() {
  Downloader::DownloadParams& params = GetDownloadParams();
  if (params.autoThrottle && throttle_ == nullptr) {
    AutoThrottle::Host host;
    // Tests the manager at each call, since the throttle's timer runs apart from it.
    host.changeDownloadSpeed = [this](int mode) {
      if (manager_ != nullptr) manager_->SetSpeedMode(mode);
    };
    host.slowBackground = [this] { return IsBackgroundDownload() && !FastBackground(); };
    throttle_ = std::make_unique<AutoThrottle>(GetIdleState(), std::move(host));
    // Start and Stop of the throttle refuse to work when the idle detection couldn't be set up.
    throttle_->SetReady(GetIdleState().Initialize());
  }
  // From here until SessionThreadEnded, a request to close first stops the sessions instead of
  // ending the program.
  canTerminate_ = false;
  display_->Refresh(true);
  // Used when LoadResponseFile didn't leave a name in the parameters.
  if (params.responseFile.empty() && !torrentFile_.empty()) {
    SystemLog("start to download with " + torrentFile_);
    params.responseFile = torrentFile_.c_str();
  }
  if (manager_ == nullptr || !manager_->StartDownloading(params)) {
    Message(manager_ == nullptr ? "no download manager to start the sessions" : "the download could not be started");
    exitStatus_ = kExitFailed;
    // Queued, so that the ending runs after this method has returned to its caller.
    Platform::PerformOnMainThread([this] { SessionThreadEnded(); }, false);
    return;
  }
  sessionsRunning_ = true;
  if (throttle_ != nullptr) {
    // The throttle's timer belongs to the main run loop, so it is started there. The pointer is
    // tested again because the block runs later.
    Platform::PerformOnMainThread(
        [this] {
          if (throttle_ != nullptr) throttle_->Start(GetDownloadParams().idleOpt.c_str());
        },
        false);
  }
  display_->Main().exitButton->SetEnabled(true);
}

// Ends a run that has nothing to download. A hidden run tells the launcher; otherwise a message
// box does, and Terminate follows once it returns.
void DownloaderController::SetupNoTorrentMode() {
  const std::string text = Std(Downloader::GetLocalizedString(IsBackgroundDownload() ? "NoBgDownload" : "NoDownload"));
  if (hidden_ && launcher_ != nullptr) {
    launcher_->SendStatus(text.c_str(), LauncherClient::kUserMessage);
    launcher_->SendError(5, text.c_str());
  } else {
    ShowMessageBox(1, Std(Downloader::GetLocalizedString("Title")), text);
  }
  Message(text);
  // A metainfo file that is there but unusable is a failed start, not an empty one.
  if (exitStatus_ != kExitStartupFailed) exitStatus_ = kExitNothingToDownload;
  canTerminate_ = true;
  Terminate();
}

// ---- From the manager ----

bool DownloaderController::PushSessionStateToDisplay(const Downloader::DownloadState& state,
                                                     const Downloader::UPnPDeviceState& mapping, int displayIndex,
                                                     uint32_t& handedOver) {
  return display_->PushSessionState(state, displayIndex, handedOver, &mapping);
}

void DownloaderController::LogSessionLine(const char* text) {
  // A null text is logged as an empty line.
  Quorvane::Log::Printf(0, Downloader::GetMainLogPath(), "%s\n", text != nullptr ? text : "");
  Quorvane::Log::CloseExpiredFiles(true);
  display_->QueueLogLine(text);
  // Unattended, nobody reads the window's log: what a session says goes to standard error, from
  // the main thread, between the progress lines.
  if (quitWhenDone_ && text != nullptr) Platform::PerformOnMainThread([this, line = std::string(text)] { Message(line); }, false);
}

void DownloaderController::StartRefreshTimer() { display_->StartTimer(); }

void DownloaderController::StopRefreshTimer() { display_->StopTimer(); }

void DownloaderController::StopAutoThrottle() {
  if (throttle_ != nullptr) throttle_->Stop();
}

void DownloaderController::UpdateStateNow() { display_->Refresh(false); }

// Gives out the address of the live switch, so a change in the preferences is seen without
// restarting the download.
std::atomic<uint8_t>* DownloaderController::PeerToPeerSwitch() { return &DownloaderInterface::GetLiveSwitches().peerToPeerEnabled; }

std::atomic<uint8_t>* DownloaderController::PeerToPeerAllowed() { return &DownloaderInterface::GetLiveSwitches().peerToPeerAllowed; }

bool DownloaderController::FastBackground() { return DownloaderInterface::GetLiveSwitches().fastBackground.load() != 0; }

namespace {

// The owner may read, write and enter the folder (a missing one will be made).
bool UsableFolder(const std::string& folder) {
  struct stat info {};
  // A folder that doesn't exist is fine; any other error, such as a parent that may not be
  // entered, is not.
  if (stat(folder.c_str(), &info) != 0) return errno == ENOENT;
  // All three rights are needed: entering to reach the files, reading to list them and writing to
  // add more.
  return S_ISDIR(info.st_mode) && access(folder.c_str(), R_OK | W_OK | X_OK) == 0;
}

bool CopyChoice(const std::string& chosen, char* path, size_t capacity) {
  // The closing zero needs room too: a capacity of 1024 takes at most 1023 characters.
  if (capacity == 0 || chosen.size() >= capacity) return false;
  std::memcpy(path, chosen.c_str(), chosen.size() + 1);
  return true;
}

}  // namespace

// Asks until a usable folder is chosen and returns false when the user cancels. path is written
// just on success.
bool DownloaderController::ChooseDownloadDirectory(char* path, size_t capacity) {
  for (;;) {
    std::string chosen;
    // Waits for the block to finish, which is why it may capture the local string by reference.
    Platform::PerformOnMainThread(
        [this, &chosen] {
          // While this is set, ApplicationShouldTerminate refuses, so the program can't end
          // underneath an open panel.
          choosing_ = true;
          UI::OpenPanel panel;
          panel.SetCanChooseFiles(false);
          panel.SetCanChooseDirectories(true);
          panel.SetCanCreateDirectories(true);
          panel.SetPrompt(Std(Downloader::GetLocalizedString("SaveButton")));
          panel.SetTitle(Std(Downloader::FormatLocalized("SavePrompt", response_.name.c_str())));
          if (panel.RunModal() == UI::kFilePanelOK) chosen = panel.Filename();
          choosing_ = false;
        },
        true);
    if (chosen.empty()) return false;
    if (UsableFolder(chosen) && CopyChoice(chosen, path, capacity)) return true;
    // Tells the user why the panel is coming back.
    Platform::PerformOnMainThread(
        [] { ShowMessageBox(1, Std(Downloader::GetLocalizedString("Title")), Std(Downloader::GetLocalizedString("InvalidPath"))); },
        true);
  }
}

// path goes both ways: it brings the suggested file and takes back the chosen one. On cancel it
// keeps the suggestion.
bool DownloaderController::ChooseDownloadFile(char* path, size_t capacity) {
  // The length is capped in case the buffer has no closing zero.
  const std::string given = capacity > 0 ? std::string(path, strnlen(path, capacity)) : std::string();
  for (;;) {
    std::string chosen;
    Platform::PerformOnMainThread(
        [this, &chosen, &given] {
          choosing_ = true;
          UI::SavePanel panel;
          panel.SetCanCreateDirectories(true);
          panel.SetExtensionHidden(true);
          // The dot must come after the last slash: "a/setup.exe" gives "exe", while "v1.2/setup"
          // has no extension and sets no file type.
          const size_t dot = given.rfind('.');
          if (dot != std::string::npos && given.find('/', dot) == std::string::npos) panel.SetRequiredFileType(given.substr(dot + 1));
          if (panel.RunModal("", given) == UI::kFilePanelOK) chosen = panel.Filename();
          choosing_ = false;
        },
        true);
    if (chosen.empty()) return false;
    const size_t slash = chosen.rfind('/');
    // "/home/x" gives "/home", "/x" gives "/", and a name without a slash gives the current
    // folder.
    const std::string folder = slash == std::string::npos ? "." : chosen.substr(0, slash == 0 ? 1 : slash);
    if (UsableFolder(folder) && CopyChoice(chosen, path, capacity)) return true;
    Platform::PerformOnMainThread(
        [] { ShowMessageBox(1, Std(Downloader::GetLocalizedString("Title")), Std(Downloader::GetLocalizedString("InvalidPath"))); },
        true);
  }
}

// Says so when a seeding run goes on, so it is asked once the download is complete.
bool DownloaderController::QuitsWhenDone() {
  if (!quitWhenDone_) return false;
  // A seeding run is there to upload: unattended, it goes on until it is stopped.
  if (GetDownloadParams().seed) {
    Message("seeding until stopped");
    return false;
  }
  return true;
}

// Called when the data is complete. With a session chosen for launching, the rest happens in a
// timer: register the bundles, then act on the autolaunch value. Without one, the run just reports
// and may quit.
void DownloaderController::AdaptForComplete() {
  downloadFinished_ = true;
  display_->Main().exitButton->setImageswithFilename("btn_finished");
  if (IsBackgroundDownload()) {
    UserDefaults::Standard().SetBool("Background Patch Done", true);
    UserDefaults::Standard().Synchronize();
  }
  if (manager_ == nullptr) return;
  // Negative when no session is chosen.
  const int chosen = manager_->GetAutolaunchIndex();
  Downloader::CDownloadSession* session = chosen >= 0 ? manager_->FindSessionByIndex(chosen) : nullptr;
  if (session == nullptr) {
    Message("download complete");
    if (QuitsWhenDone()) ExitDownloader();
    return;
  }
  Downloader::DownloadParams& params = GetDownloadParams();
  // Copied into the timer's block, which runs after this method has returned.
  const std::string target = Std(manager_->GetLaunchText());
  params.launchTarget = target.c_str();
  // After a second, as the files settle.
  completionTimer_ = UI::Timer::Schedule(1.0, false, [this, target](UI::Timer&) {
    const std::vector<std::string> files =
        DownloaderInterface::DownloadFilePaths(response_.files, Std(display_->LastDrawn(CurrentSessionIndex()).folderText));
    for (const std::string& bundle : DownloaderInterface::BundlesOfFiles(files)) {
      // Remembers the last bundle registered and so spares repeats of it, also across calls.
      if (bundle == lastRegistered_) continue;
      DownloaderInterface::RegisterWithFinder(bundle);
      lastRegistered_ = bundle;
    }
    if (!target.empty()) DownloaderInterface::RegisterWithFinder(target);
    Message("download complete");
    // 2 launches and quits; 4 reports to the launcher and quits without launching; 1 launches and,
    // with a launcher, stays for the updater. Other values leave the next step to the user, unless
    // the run is to quit when done.
    switch (response_.autolaunch) {
      case 2:
        LaunchTarget(target);
        ExitDownloader();
        break;
      case 4:
        if (hidden_ && launcher_ != nullptr) launcher_->SendFinished();
        ExitDownloader();
        break;
      case 1:
        // Set before the launch, so that the watch can't miss an updater that starts quickly.
        watchUpdaterLaunch_ = true;
        LaunchTarget(target);
        if (launcher_ != nullptr) {
          launcher_->SendFinished();
          // Limits the wait, in case the updater never appears.
          StartLaunchAndWaitTimer();
        } else {
          ExitDownloader();
        }
        break;
      default:
        // Offers the install button in place of an automatic launch.
        if (response_.downloadType == 1) ReadyToManualLaunch(target);
        if (QuitsWhenDone()) ExitDownloader();
        break;
    }
  });
}

// The last step of each download, good or bad. It gives back what StartDownloading took, allows
// closing again and ends the program.
void DownloaderController::SessionThreadEnded() {
  if (throttle_ != nullptr && throttle_->IsReady()) {
    // Stopped before the idle detection is shut down, because the throttle's timer reads from it.
    throttle_->Stop();
    GetIdleState().Shutdown();
    throttle_->SetReady(false);
  }
  canTerminate_ = true;
  sessionsRunning_ = false;
  // An ending without completion counts as failed, but a more exact status set earlier is kept.
  if (!downloadFinished_ && exitStatus_ == kExitDone) exitStatus_ = kExitFailed;
  Terminate();
}

void DownloaderController::ShowErrorSheet(int result, int code, uint64_t subcode, const std::string& name) {
  // Nothing is shown without an error code, or for a result other than 1.
  if (code == 0 || result != 1) return;
  const std::string title = Std(Downloader::FormatLocalized("ErrorTitle", name.c_str()));
  const std::string message = Std(Downloader::FormatSessionError(static_cast<uint32_t>(code), subcode));
  Message(title + " " + message);
  exitStatus_ = kExitFailed;
  // A hidden run has no window to hang the sheet on, so the launcher gets the text and the program
  // ends.
  if (hidden_ && launcher_ != nullptr) {
    launcher_->SendStatus(message.c_str(), LauncherClient::kUserMessage);
    Terminate();
    return;
  }
  // Shared with the sheet's own callback, which keeps the alert alive after this method returns.
  auto alert = std::make_shared<UI::Alert>();
  alert->SetMessageText(title);
  alert->SetInformativeText(message);
  alert->BeginSheetModal(&display_->Main().GetWindow(), [this, alert](int) {
    // Set before Terminate, so that ApplicationShouldTerminate agrees although the sessions may
    // not have ended.
    downloadFailed_ = true;
    Terminate();
  });
}

// ---- Stopping ----

void DownloaderController::MainExitButtonClicked() {
  // Marks a click on the button, so that WindowShouldClose stops the download in a hidden run too,
  // rather than just hiding the window.
  clickCancelButton_ = true;
  // False means the close was refused or is still under way; SessionThreadEnded finishes it.
  if (!WindowShouldClose(display_->Main().GetWindow())) return;
  // The button serves as the install button once ReadyToManualLaunch has run.
  if (manualLaunchReady_) {
    SystemLog("launchTarget:manualLaunchTarget(" + manualLaunchTarget_ + ")");
    LaunchTarget(manualLaunchTarget_);
  }
  ExitDownloader();
}

void DownloaderController::ExitDownloader() {
  // Asked to stop before the application ends; ApplicationShouldTerminate may still put the end
  // off.
  if (manager_ != nullptr) manager_->StopAllSessions();
  Terminate();
}

// True when nothing has to be stopped. Otherwise it returns false and either hides the window, in
// a hidden run, or begins to stop the sessions, whose end closes the program.
bool DownloaderController::WindowShouldClose(UI::Window&) {
  if (canTerminate_) return true;
  if (hidden_ && !clickCancelButton_) {
    ShowWindow(false);
    return false;
  }
  // Counts for one request, so the next close of a hidden run's window hides it again.
  clickCancelButton_ = false;
  if (manager_ != nullptr) manager_->StopAllSessions();
  // Stopping before completion is a cancel. The exit status becomes failed unless another one is
  // already set.
  if (sessionsRunning_ && !downloadFinished_) {
    cancelling_ = true;
    if (exitStatus_ == kExitDone) exitStatus_ = kExitFailed;
    UpdateActivity(0, "");
  }
  if (canTerminate_ || downloadFailed_) Terminate();
  return false;
}

// The open panel is tested first, as it rules out ending in any state. After that, an idle or
// failed run may end now, and a running one goes through WindowShouldClose.
UI::TerminateReply DownloaderController::ApplicationShouldTerminate() {
  if (choosing_) return UI::TerminateReply::Cancel;
  if (canTerminate_ || downloadFailed_) return UI::TerminateReply::Now;
  return WindowShouldClose(display_->Main().GetWindow()) ? UI::TerminateReply::Now : UI::TerminateReply::Cancel;
}

// Like WindowShouldClose but without the hiding, since a launcher that closes the program or is
// lost means to end it.
void DownloaderController::CloseByLauncher() {
  if (manager_ != nullptr) manager_->StopAllSessions();
  if (!canTerminate_ && !downloadFinished_) {
    cancelling_ = true;
    if (exitStatus_ == kExitDone) exitStatus_ = kExitFailed;
    UpdateActivity(0, "");
  }
  if (canTerminate_ || downloadFailed_) Terminate();
}

// Stops the timers first, as their blocks use this object, then says goodbye to the launcher.
void DownloaderController::ApplicationWillTerminate() {
  StopLaunchAndWaitTimer();
  if (watchTimer_ != nullptr) watchTimer_->Invalidate();
  if (display_ != nullptr) {
    display_->StopTimer();
    display_->StopAppIconTimer();
  }
  const int32_t autoLaunch = GetDownloadParams().autoLaunch;
  // Sent before Disconnect, while the link is still there. Value 1 isn't among these: its report
  // goes out in AdaptForComplete, right after the launch.
  if (hidden_ && launcher_ != nullptr && (autoLaunch == 0 || autoLaunch == 2 || autoLaunch == 4)) launcher_->SendFinished();
  if (launcher_ != nullptr) {
    launcher_->Disconnect();
    launcher_.reset();
  }
  ZRegFlush();
  // Puts back the usual icon, which background mode 2 may have replaced with the grey one.
  if (UI::ImageRef icon = VKRAdditions::imageNamed("downloader.png")) UI::Application::Shared().SetApplicationIcon(icon);
}

bool DownloaderController::ApplicationShouldHandleReopen(bool) {
  SystemLog("applicationShouldHandleReopen");
  display_->Main().GetWindow().MakeKeyAndOrderFront();
  return true;
}

// ---- Windows ----

void DownloaderController::ShowPreferences() { preferences_->Show(); }

void DownloaderController::ShowConnectionInfo() { display_->ConnectionInfo().GetWindow().MakeKeyAndOrderFront(); }

void DownloaderController::ShowLog() { display_->Log().Show(); }

// ---- Menus ----

bool DownloaderController::ValidateMenuItem(const UI::MenuItem& item) { return menus_ == nullptr || menus_->Validate(item); }

void DownloaderController::ShowAboutPanel() { DownloaderInterface::ShowAboutPanel(bundle_); }

void DownloaderController::Quit() { UI::Application::Shared().Terminate(); }

void DownloaderController::OpenTechSupport() {
  UI::Workspace::OpenURL(Std(Downloader::GetLocalizedString(IsBackgroundDownload() ? "TechSupportBackgroundLink" : "TechSupportLink")));
}

void DownloaderController::OpenFirewallHelp() { UI::Workspace::OpenURL(Std(Downloader::GetLocalizedString("FirewallURL"))); }

// Empty when there is no manager, no launch text yet, or the path can't be made absolute; the menu
// item relies on that to know whether there is something to show.
std::string DownloaderController::RevealPath() {
  if (manager_ == nullptr) return "";
  char path[1025] = {};
  std::snprintf(path, sizeof path, "%s", manager_->GetLaunchText().c_str());
  if (path[0] == '\0') return "";
  char absolute[1025] = {};
  if (!Quorvane::File::GetAbsolutePath(path, absolute, sizeof absolute)) return "";
  return absolute;
}

bool DownloaderController::CanRevealInFileManager() { return !RevealPath().empty(); }

void DownloaderController::RevealInFileManager() {
  const std::string path = RevealPath();
  if (path.empty()) return;
  // A file still being downloaded is its ".part" file.
  UI::Workspace::SelectFile(Exists(path) ? path : path + ".part");
}

// Brings up the connection window, not the main one; ShowWindow handles that.
void DownloaderController::ShowToggleWindow() {
  display_->ConnectionInfo().GetWindow().MakeKeyAndOrderFront();
  UI::Application::Shared().Activate();
}

void DownloaderController::ShowWindow(bool shown) {
  if (shown) {
    display_->Main().GetWindow().MakeKeyAndOrderFront();
    UI::Application::Shared().Activate();
    SystemLog("showToggleWindow : show");
  } else {
    display_->Main().GetWindow().OrderOut();
    SystemLog("showToggleWindow : hide");
  }
  // The other windows go and come back with the main one.
  ToggleChildDialogs(shown);
}

// Hiding notes which windows were open, and showing brings back just those.
void DownloaderController::ToggleChildDialogs(bool shown) {
  UI::Window* windows[] = {&display_->ConnectionInfo().GetWindow(), &display_->Log().GetWindow(), &preferences_->GetWindow(),
                           &license_->GetWindow()};
  // Matched to the windows by position, so the list above, this array and the loop's bound must
  // change together.
  static bool remembered[4] = {};
  for (size_t i = 0; i < 4; ++i) {
    if (!shown) {
      remembered[i] = windows[i]->IsVisible();
      if (remembered[i]) windows[i]->OrderOut();
    } else if (remembered[i] && !windows[i]->IsVisible()) {
      windows[i]->OrderFront();
    }
  }
}

// ---- Launching ----

void DownloaderController::LaunchTarget(const std::string& target) {
  SystemLog("attempting to launchTarget : " + target);
  DownloaderInterface::LaunchRequest request;
  request.target = target;
  request.arguments = Std(GetDownloadParams().passThroughParams);
  // The files' paths rest on the folder last drawn for the current session.
  request.filePaths = DownloaderInterface::DownloadFilePaths(response_.files, Std(display_->LastDrawn(CurrentSessionIndex()).folderText));
  request.hidden = hidden_;
  request.launcherConnected = launcher_ != nullptr && launcher_->HasChannel();
  request.loggingFlags = Class().loggingFlags;
  std::string why;
  const DownloaderInterface::LaunchOutcome outcome = DownloaderInterface::LaunchTarget(request, &why);
  // Kept for later as well as logged: what was launched, or the reason it wasn't.
  lastLaunchMessage_ = outcome == DownloaderInterface::LaunchOutcome::Launched ? "launched " + target : why;
  LogMain(lastLaunchMessage_ + "\n");
  Message(lastLaunchMessage_);
}

void DownloaderController::ReadyToManualLaunch(const std::string& target) {
  // The button changes its picture only if the skin has one for installing; clicking it launches
  // the target either way.
  if (VKRAdditions::qvdataWithContentsOfFile("btn_install_normal.png")) display_->Main().exitButton->setImageswithFilename("btn_install");
  manualLaunchReady_ = true;
  manualLaunchTarget_ = target;
}

// Ends the program after 15 seconds if the updater hasn't been seen by then. A second call leaves
// the running timer alone.
void DownloaderController::StartLaunchAndWaitTimer() {
  if ((Class().loggingFlags & 0x200) != 0 || launchAndWaitTimer_ != nullptr) return;
  launchAndWaitTimer_ = UI::Timer::Schedule(15.0, false, [this](UI::Timer&) {
    SystemLog("tried to launch and wait but it's timeout...");
    Terminate();
  });
}

// May be called when no timer is set, as on exit.
void DownloaderController::StopLaunchAndWaitTimer() {
  if (launchAndWaitTimer_ != nullptr) launchAndWaitTimer_->Invalidate();
  launchAndWaitTimer_.reset();
}

// ---- DisplayHost ----

int DownloaderController::CurrentSessionIndex() { return manager_ != nullptr ? manager_->GetCurrentSessionIndex() : 0; }

// Counts one session before there is a manager, in line with the current index of 0.
int DownloaderController::SessionCount() { return manager_ != nullptr ? manager_->GetSessionCount() : 1; }

bool DownloaderController::MultiSessionInterface() { return GetDownloadParams().mtui; }

// -1 means none chosen.
int DownloaderController::ChosenSession() { return manager_ != nullptr ? manager_->GetAutolaunchIndex() : -1; }

std::string DownloaderController::DownloadLabel() { return Std(GetDownloadParams().downloadLabel); }

// Both are needed, as a launcher link is made in hidden runs alone and is dropped on exit.
bool DownloaderController::LauncherLinked() { return hidden_ && launcher_ != nullptr; }

void DownloaderController::SendStatusToLauncher(const std::string& text, int value) {
  if (launcher_ != nullptr) launcher_->SendStatus(text.c_str(), value);
}

// Serves three listeners in turn: the observer, the messages for a tracker's trouble, and the
// launcher. The first two get theirs without a launcher too.
void DownloaderController::SendProgressToLauncher(const DownloaderInterface::DisplayRecord& shown) {
  if (observer_ != nullptr) observer_->OnProgress(shown, display_->Main().activity->StringValue());
  // A tracker's failure is said once, when it changes: a run without a window shows no alerts.
  const std::string problem = Std(shown.trackerProblem);
  if (problem != trackerProblemSaid_) {
    // Also stored when the problem clears, so the same trouble is reported again if it returns.
    trackerProblemSaid_ = problem;
    if (!problem.empty()) Message(problem);
  }
  // The launcher gets no figures while the activity is 0 or 1.
  if (launcher_ == nullptr || shown.activity <= 1) return;
  // The cap keeps the unsigned subtraction from wrapping: with 120 bytes left of 100, done is 0.
  const uint64_t done = shown.totalSize - std::min(shown.bytesLeft, shown.totalSize);
  launcher_->SendProgress(done, shown.totalSize, shown.downloadRate);
  launcher_->SendRateFigure(shown.launcherFigure);
}

void DownloaderController::SelectPreviousSession() {
  if (manager_ != nullptr) manager_->SelectPreviousSession();
}

void DownloaderController::SelectNextSession() {
  if (manager_ != nullptr) manager_->SelectNextSession();
}

void DownloaderController::SetApplicationIcon(const UI::ImageRef& icon) { UI::Application::Shared().SetApplicationIcon(icon); }
