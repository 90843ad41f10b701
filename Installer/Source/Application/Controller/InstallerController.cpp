/*
 * Runs the application side of one install: the main thread owns menus, windows and sheets, while
 * a controller thread carries out the single run. AwakeFromNib comes first, since it registers the
 * controller and opens the skin archive; ApplicationDidFinishLaunching then starts the thread.
 * That thread sleeps on the engine's RunEnded event until FinishInstallThread signals it, and
 * gControllerMode tells the two sides whether that wait is on. The sheet methods use the windows
 * from OpenWindows when they exist and otherwise progressView_ and the engine.
 * ApplicationWillTerminate ends the thread before it shuts the installer down and deletes the
 * registered temporary paths.
 */
#include "Application/InstallerController.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include "Application/DataFileIndex.h"
#include "Application/InstallFlow.h"
#include "Application/InstallerBridges.h"
#include "Application/InstallerEngine.h"
#include "Application/InstallerOptions.h"
#include "Application/InstallerSound.h"
#include "Application/InstallerStartup.h"
#include "Application/UserNotification.h"
#include "EngineInterfaceHost.h"
#include "InstallerInterface/ErrorSheet.h"
#include "InstallerInterface/InstallPathSheet.h"
#include "InstallerInterface/InstallerInterface.h"
#include "InstallerInterface/ProgressSheet.h"
#include "ConflictManager/InstallerPaths.h"
#include "Operations/MediaVolumes.h"
#include "PatchTranslation/PatchOnDemand.h"
#include "Platform/RunLoop/RunLoop.h"
#include "Platform/UI/Alert.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Menu.h"
#include "Quorvane/Sys/File.h"
#include "Platform/SystemLog/SystemLog.h"
#include "Quorvane/Sys/System.h"
#include "ScriptModel/InstallerJobController.h"
#include "ScriptModel/InstallerUI.h"
#include "ScriptModel/LocalizedText.h"
#include "ScriptModel/SymbolTables.h"
#include "ScriptModel/TextUtilities.h"
#include "Shared/SkinHandling/SkinResMng.h"
#include "Shared/Version/Version.h"

using Text = Quorvane::STL::String;
namespace UI = Platform::UI;

namespace {

// Read from several threads. AwakeFromNib stores it as its first step and the destructor clears
// it, so a non-null pointer does not prove that start-up succeeded.
std::atomic<Installer*> gController{nullptr};

// 1: quit when the run ends; 0: the controller thread waits for the end of the run.
std::atomic<int> gControllerMode{1};
// The application is terminating: the controller thread starts no further run.
std::atomic<bool> gQuitting{false};
// The controller thread has nothing more to do (it is about to end).
std::atomic<bool> gControllerDone{false};

// Paths to delete at the end of the application. The order matters for folders: inner ones have to
// be registered before the ones that hold them.
struct TemporaryPaths {
  std::mutex mutex;
  std::vector<std::string> paths;
};

TemporaryPaths& Temporaries() {
  static TemporaryPaths paths;
  return paths;
}

// The menus of the main interface file, each item under the name the controller knows it by.
struct NamedItem {
  const char* name;
  const char* title;
  const char* key;  // the localization key of its title
};

const NamedItem kApplicationItems[] = {
    {"menuAbout", "About *", "{Mac_MenuAboutInstaller}"},
    {"menuPreferences", "Preferences...", "{Mac_MenuPreferences}"},
    {"menuServices", "Services", "{Mac_MenuServices}"},
    {"menuHide", "Hide *", "{Mac_MenuHideInstaller}"},
    {"menuHideOthers", "Hide Others", "{Mac_MenuHideOthers}"},
    {"menuShowAll", "Show All", "{Mac_MenuShowAll}"},
    {"menuQuit", "Quit *", "{Mac_MenuQuitInstaller}"},
};
const NamedItem kEditItems[] = {
    {"menuUndo", "Undo", "{Mac_MenuUndo}"},           {"menuRedo", "Redo", "{Mac_MenuRedo}"},
    {"menuCut", "Cut", "{Mac_MenuCut}"},              {"menuCopy", "Copy", "{Mac_MenuCopy}"},
    {"menuPaste", "Paste", "{Mac_MenuPaste}"},        {"menuDelete", "Delete", "{Mac_MenuDelete}"},
    {"menuSelectAll", "Select All", "{Mac_MenuSelectAll}"},
};
const NamedItem kWindowItems[] = {
    {"menuMinimize", "Minimize", "{Mac_MenuMinimize}"},
    {"menuClose", "Close", "{Mac_MenuClose}"},
    {"menuBringAllToFront", "Bring All to Front", "{Mac_MenuBringAllToFront}"},
};
// The two menus that are items of the main menu themselves.
const NamedItem kMenuTitles[] = {
    {"menuEdit", "Edit", "{Mac_MenuEdit}"},
    {"menuWindow", "Window", "{Mac_MenuWindow}"},
};

// Items are told apart by tag: the index of their name in this list, plus one.
std::vector<const NamedItem*> AllNamedItems() {
  // The order of the tables fixes the tags: 1 to 7 for the application items, 8 to 14 for Edit, 15
  // to 17 for Window, then 18 and 19 for the two menu titles. Tags are worked out at run time, so
  // new entries may go anywhere.
  std::vector<const NamedItem*> all;
  for (const NamedItem& item : kApplicationItems) all.push_back(&item);
  for (const NamedItem& item : kEditItems) all.push_back(&item);
  for (const NamedItem& item : kWindowItems) all.push_back(&item);
  for (const NamedItem& item : kMenuTitles) all.push_back(&item);
  return all;
}

int TagOf(const char* name) {
  const std::vector<const NamedItem*> all = AllNamedItems();
  for (size_t i = 0; i < all.size(); ++i) {
    if (std::strcmp(all[i]->name, name) == 0) return static_cast<int>(i) + 1;
  }
  return 0;
}

// "About *" with the bundle's name in place of the first asterisk (up to a second one, if any).
std::string WithBundleName(const std::string& title, const std::string& bundleName) {
  // With the bundle name Foo, "Quit *" becomes "Quit Foo". "A * B * C" becomes "A Foo B ", because
  // everything from the second asterisk on is dropped. A title without an asterisk comes back
  // unchanged.
  const size_t star = title.find('*');
  if (star == std::string::npos) return title;
  const size_t second = title.find('*', star + 1);
  const std::string after = second == std::string::npos ? title.substr(star + 1) : title.substr(star + 1, second - star - 1);
  return title.substr(0, star) + bundleName + after;
}

std::string BundleName() {
  char bundle[1024] = {};
  char name[256] = {};
  if (Quorvane::System::GetBundlePath(bundle, sizeof bundle) && Version::ReadBundleInfoString(bundle, "CFBundleName", name, sizeof name)) {
    return name;
  }
  return "Installer";
}

void AddItems(UI::Menu& menu, const NamedItem* items, size_t count, const std::function<void(const char*)>& act) {
  for (size_t i = 0; i < count; ++i) {
    // Points into a static table, so the menu item's action may keep the pointer; act itself is
    // copied into each action.
    const char* name = items[i].name;
    UI::MenuItem* item = menu.AddItem(items[i].title, [act, name](UI::MenuItem&) { act(name); });
    item->SetTag(TagOf(name));
  }
}

void WindowToggleOnMainThread() {
  if (Installer* controller = GetInstallerController()) controller->ShowToggle();
}

bool IsHeadless() {
  return !UI::Application::IsInitialized() || UI::Application::Shared().Kind() == UI::BackendKind::Headless;
}

// The finished-install notice asks the application, on its thread. Without a window the installer
// is in front of nobody, so a run from the terminal is announced as well.
class ApplicationAttention final : public UserAttention {
 public:
  bool IsFrontProcess() override { return !IsHeadless() && UI::Application::Shared().IsActive(); }
  void RequestAttention() override {
    if (UI::Application::IsInitialized()) UI::Application::Shared().RequestAttention();
  }
};

ApplicationAttention gAttention;

// Can be called from another thread and more than once, since the check is made on the main thread
// when the task runs. It must not wait: ApplicationWillTerminate waits for the controller thread,
// which is one of the callers.
void TerminateApplication() {
  Platform::PerformOnMainThread(
      [] {
        if (UI::Application::IsInitialized() && !UI::Application::Shared().IsTerminating()) {
          UI::Application::Shared().Terminate();
        }
      },
      false);
}

}  // namespace

Installer::Installer() = default;

Installer::~Installer() {
  CloseWindows();
  SetUserAttention(nullptr);
  Installer* self = this;
  // Clears the global pointer only if it still names this object, so a controller registered later
  // stays registered.
  gController.compare_exchange_strong(self, nullptr);
}

Installer* GetInstallerController() { return gController.load(std::memory_order_acquire); }

// An empty resourceFolder means Contents/Resources in the bundle. On false, the bundle path could
// not be read or the skin archive could not be opened, and neither the menus nor the file limit
// have been touched.
bool Installer::AwakeFromNib(const std::string& resourceFolder) {
  gController.store(this, std::memory_order_release);
  InstallerUI::SetHandler(&GetInstallerBridgeUI());
  InstallerEngine::SetWindowToggle(&WindowToggleOnMainThread);
  if (UI::Application::IsInitialized()) SetUserAttention(&gAttention);

  SkinResMng* skin = SkinResMng::Instance();
  skin->SetArchiveName("SkinUpdater.vkr");
  std::string resources = resourceFolder;
  if (resources.empty()) {
    char bundle[1024] = {};
    if (!Quorvane::System::GetBundlePath(bundle, sizeof bundle)) return false;
    resources = std::string(bundle) + "/Contents/Resources";
  }
  if (!skin->Open(resources.c_str())) {
    std::fprintf(stderr, "installer: the skin archive SkinUpdater.vkr is missing from %s\n", resources.c_str());
    return false;
  }

  progressVisible_ = false;
  stopEnabled_ = false;
  okEvent_ = nullptr;

  // The run opens many archives at once.
  rlimit limit = {};
  // A process may raise its soft limit up to the hard one without privileges: 256 with a hard
  // limit of 4096 becomes 4096. A failure is ignored and the run goes on with the old limit.
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  BuildMenus();
  return true;
}

void Installer::OpenWindows(const std::string& resourceFolder) {
  if (windows_ != nullptr) return;
  windows_ = std::make_unique<InstallerInterface>(EngineHost(), InstallerInterface::Settings{resourceFolder});
  windows_->Errors().saveErrorSheetProperties();
  // Published last, so a thread that gets the pointer from Interface() finds the windows fully
  // built and their error sheet prepared.
  interface_.store(windows_.get(), std::memory_order_release);
}

void Installer::CloseWindows() {
  // The pointer is withdrawn before the windows are destroyed, so that later callers of
  // Interface() get null.
  interface_.store(nullptr, std::memory_order_release);
  windows_.reset();
}

InterfaceHost& Installer::EngineHost() {
  static EngineInterfaceHost host;
  return host;
}

// Blocks until the sheet is answered, so it has to be called off the main thread that shows the
// sheet. It returns false without windows, while quitting or after a cancel, and then leaves both
// output texts as they were.
bool Installer::ChooseInstallFolder(Text& folder, Text& appended) {
  InstallerInterface* ui = Interface();
  if (ui == nullptr) return false;
  InstallerProductData& product = GetInstallerProductData();
  const std::string start = ToForwardSlashes(GetBaseInstallLocation()).c_str();
  const std::string name = product.ExpandSymbols("{DisplayProductName}").c_str();
  const std::string below = product.ExpandSymbols("{AppendToInstallLocation}").c_str();
  // This joined path serves the size lookup; the sheet receives the base folder and the part below
  // it separately.
  Text appendedFolder = GetBaseInstallLocation();
  if (!below.empty()) {
    appendedFolder += ToBackslashes(Text(below.c_str()));
    EnsureTrailingChar(appendedFolder, '\\');
  }
  const uint64_t size = ReadInstallationSize(GetInstallerEngine(), appendedFolder);
  // Shared between this call and the sheet's callback, so the fields exist as long as either of
  // them still holds the answer.
  struct Answer {
    Quorvane::Thread::Event done;
    bool chosen = false;
    Text folder, appended;
  };
  auto answer = std::make_shared<Answer>();
  Quorvane::Thread::EventCreate(&answer->done);
  // Stays false when the application is already ending. No sheet is opened then, and a wait for
  // its callback would not end.
  bool shown = false;
  Platform::PerformOnMainThread(
      [&, answer] {
        if (gQuitting.load() || UI::Application::Shared().IsTerminating()) return;
        shown = true;
        ui->Paths().doPathSheet(start, name, below, size, 0,
                                [answer](const char* chosen, const std::string& added, int) {
                                  answer->chosen = chosen != nullptr;
                                  if (chosen != nullptr) answer->folder = chosen;
                                  answer->appended = added.c_str();
                                  // Signalled last, because the waiting thread reads the fields as
                                  // soon as it wakes.
                                  Quorvane::Thread::EventSignal(&answer->done);
                                });
      },
      true);
  // The sheet's callback comes on the main thread; the end of the application cancels the sheet.
  if (shown) Quorvane::Thread::EventWait(&answer->done);
  Quorvane::Thread::EventClose(&answer->done);
  if (!answer->chosen) return false;
  folder = answer->folder;
  appended = answer->appended;
  return true;
}

Text Installer::FindGamePath(const std::string& start, const std::string& product) {
  InstallerInterface* ui = Interface();
  if (ui == nullptr || gQuitting.load()) return Text();
  return ui->Paths().FindGamePath(start, product).c_str();
}

void Installer::BuildMenus() {
  if (!UI::Application::IsInitialized()) return;
  // One handler serves all items and tells them apart by name; names it does not compare, such as
  // menuCut, do nothing here. It keeps a pointer to this controller, which therefore has to
  // outlive the menus.
  const std::function<void(const char*)> act = [this](const char* name) {
    const std::string item = name;
    if (item == "menuQuit") UI::Application::Shared().Terminate();
    if (item == "menuHide") UI::Application::Shared().Hide();
    if (item == "menuShowAll") UI::Application::Shared().Unhide();
    if (item == "menuClose") WindowShouldClose();
    if (item == "menuBringAllToFront") ShowWindow(true);
  };
  auto main = std::make_unique<UI::Menu>();
  auto application = std::make_unique<UI::Menu>(BundleName());
  AddItems(*application, kApplicationItems, std::size(kApplicationItems), act);
  // Shortcuts are set while the titles still hold their asterisk; after the loop below these
  // lookups would no longer find the items.
  application->ItemWithTitle("Quit *")->SetKeyEquivalent("q");
  application->ItemWithTitle("Hide *")->SetKeyEquivalent("h");
  // Titles with an asterisk name the application.
  const std::string bundleName = BundleName();
  for (size_t i = 0; i < application->Count(); ++i) {
    UI::MenuItem* item = application->ItemAt(i);
    item->SetTitle(WithBundleName(item->Title(), bundleName));
  }
  main->AddItem(bundleName)->SetSubmenu(std::move(application));
  auto edit = std::make_unique<UI::Menu>("Edit");
  AddItems(*edit, kEditItems, std::size(kEditItems), act);
  UI::MenuItem* editItem = main->AddItem("Edit");
  editItem->SetTag(TagOf("menuEdit"));
  editItem->SetSubmenu(std::move(edit));
  auto window = std::make_unique<UI::Menu>("Window");
  AddItems(*window, kWindowItems, std::size(kWindowItems), act);
  UI::MenuItem* windowItem = main->AddItem("Window");
  windowItem->SetTag(TagOf("menuWindow"));
  windowItem->SetSubmenu(std::move(window));
  UI::Application::Shared().SetMainMenu(std::move(main));
}

UI::MenuItem* Installer::MenuItemNamed(const char* name) const {
  if (!UI::Application::IsInitialized()) return nullptr;
  // Looked up by tag because titles change with the bundle name and the language.
  const int tag = TagOf(name);
  UI::Menu* menu = UI::Application::Shared().MainMenu();
  return menu != nullptr ? menu->ItemWithTag(tag) : nullptr;
}

void Installer::LocalizeMenus() {
  for (const NamedItem* named : AllNamedItems()) {
    // A key the table lacks leaves the title as it was.
    const std::string key(named->key + 1, std::strlen(named->key) - 2);
    // The table is asked for the bare key, LocalizeFormat for the one in braces: "{Mac_MenuUndo}"
    // has 14 characters, and the 12 after the first give Mac_MenuUndo.
    if (!GetInstallerLocalization().IsDefined(key.c_str())) continue;
    if (UI::MenuItem* item = MenuItemNamed(named->name)) item->SetTitle(LocalizeFormat(named->key).c_str());
  }
}

void Installer::ApplicationDidFinishLaunching() {
  Quorvane::Thread::ThreadRecord* record = nullptr;
  if (!Quorvane::Thread::CreateThread(&RunInstallThread, nullptr, &record, "Installer controller", 0, 0)) {
    std::fprintf(stderr, "installer: the controller thread could not be started\n");
    // controllerThread_ is not set on this path, so the termination that follows has no thread to
    // wait for.
    SetExitStatus(kExitStartupFailed);
    UI::Application::Shared().Terminate();
    return;
  }
  controllerThread_ = record;
}

// A running flow blocks quitting: the user has to stop the run first, and the beep tells them that
// the request was refused.
UI::TerminateReply Installer::ApplicationShouldTerminate() {
  if (GetInstallerEngine().IsFlowRunning()) {
    UI::Application::Shared().Beep();
    return UI::TerminateReply::Cancel;
  }
  return UI::TerminateReply::Now;
}

void Installer::ApplicationWillTerminate() {
  // The controller thread ends before anything it uses is torn down: one still waiting for a run
  // that never started is let go, and what it asks of the main thread meanwhile (a start-up
  // message, say) is still served.
  gQuitting.store(true);
  // A controller thread waiting for the install folder is answered: cancelled.
  if (windows_ != nullptr && windows_->Paths().Sheet().IsVisible()) windows_->Paths().clickedInstallSheetCancel();
  if (controllerThread_ != nullptr) {
    // Wakes RunOnce if it is waiting for the end of a run. gQuitting is already set, so a thread
    // that is still in start-up returns before it dispatches one.
    Quorvane::Thread::EventSignal(&GetInstallerEngine().RunEnded);
    Quorvane::Thread::ThreadRecord* controller = controllerThread_;
    // The thread posts a wake-up when it is done; a thread that ends otherwise is seen within a
    // few milliseconds.
    const auto finished = [controller] {
      return gControllerDone.load() ||
             Quorvane::Thread::GetThreadState(controller) == Quorvane::Thread::kThreadFinished;
    };
    while (!finished()) Platform::RunLoop::Main().RunUntil(finished, 5);
    Quorvane::Thread::JoinThread(controllerThread_);
    Quorvane::Thread::ReleaseThread(controllerThread_);
    controllerThread_ = nullptr;
  }
  PatchOnDemand::WaitForPrefill();
  ShutdownInstaller();

  TemporaryPaths& temporaries = Temporaries();
  std::lock_guard<std::mutex> lock(temporaries.mutex);
  // Files go first, so that folders can be empty when the second loop reaches them. That loop
  // keeps the order of registration, in which RegisterFolderContentsForRemoval puts inner folders
  // before outer ones. A cleared path marks an entry as done.
  for (std::string& path : temporaries.paths) {
    if (!path.empty() && Quorvane::File::IsPlainFile(path.c_str())) {
      Quorvane::File::Delete(path.c_str());
      path.clear();
    }
  }
  for (std::string& path : temporaries.paths) {
    if (!path.empty() && Quorvane::File::IsDirectory(path.c_str())) {
      Quorvane::File::RemoveDirectory(path.c_str());
      path.clear();
    }
  }
  temporaries.paths.clear();
}

bool Installer::ApplicationOpenFile(const std::string& path) {
  GetInstallerOptions().SetOpenedFilePath(path.c_str());
  return true;
}

bool Installer::ApplicationShouldHandleReopen(bool) {
  Platform::SystemLog("applicationShouldHandleReopen");
  ShowMainWindowFront();
  return true;
}

// Hiding can also deactivate the application, so Pause and Resume may each come twice in a row.
void Installer::ApplicationDidBecomeActive() { InstallerSound::Resume(); }
void Installer::ApplicationDidUnhide() { InstallerSound::Resume(); }
void Installer::ApplicationDidResignActive() { InstallerSound::Pause(); }
void Installer::ApplicationDidHide() { InstallerSound::Pause(); }

bool Installer::ValidateMenuItem(const UI::MenuItem&) { return !GetInstallerEngine().IsFlowRunning(); }

// Closing the window asks for a cancel and keeps the window open, since the run still has to wind
// down. The Close menu item takes the same way.
bool Installer::WindowShouldClose() {
  GetInstallerEngine().RequestCancel();
  return false;
}

void Installer::ShowMainWindowFront() {
  if (windows_ != nullptr) {
    windows_->ShowMainWindow(true);
    return;
  }
  if (progressView_ != nullptr && progressVisible_) progressView_->Show(std::string());
}

void Installer::ProgressSheetShow(const std::string& notesPath) {
  progressVisible_ = true;
  // Without this reset a sheet shown again would ignore updates until they passed the value
  // reached last time.
  barValue_ = 0;
  if (windows_ != nullptr) windows_->Progress().progressSheetShow(notesPath);
  if (progressView_ != nullptr) progressView_->Show(notesPath);
}

void Installer::ProgressSheetSetMessage(const std::string& text) {
  if (progressView_ != nullptr) progressView_->SetMessage(text);
  // The sheet tells the launcher itself.
  if (windows_ != nullptr) {
    windows_->Progress().progressSheetSetMessage(text);
  } else {
    GetInstallerEngine().SendStatusText(text.c_str());
  }
}

void Installer::ProgressSheetUpdateBar(float fraction, const std::string& patchText) {
  if (windows_ != nullptr) {
    windows_->Progress().progressSheetUpdateBar(fraction, patchText);
    return;
  }
  // The bar only moves forward.
  if (!(fraction > barValue_)) return;
  barValue_ = fraction;
  if (progressView_ != nullptr) progressView_->UpdateBar(fraction, patchText);
  // Rounds to a whole percentage: 0.426 gives 42.6 + 0.499999, cut to 43, and is sent as 430000 of
  // 1000000; 0.424 gives 42.
  const int percentage = static_cast<int>(fraction * 100.0f + 0.499999f);
  GetInstallerEngine().SendProgress(percentage * 10000, 1000000);
}

void Installer::ProgressSheetSetPhase(const std::string& phase, uint64_t bytes) {
  if (progressView_ != nullptr) progressView_->SetPhase(phase, bytes);
}

void Installer::ProgressSheetDisableStop() {
  stopEnabled_ = false;
  if (windows_ != nullptr) windows_->Progress().progressSheetDisableStop();
  if (progressView_ != nullptr) progressView_->SetStopEnabled(false);
}

void Installer::ProgressSheetEnableStop() {
  stopEnabled_ = true;
  if (windows_ != nullptr) windows_->Progress().progressSheetEnableStop();
  if (progressView_ != nullptr) progressView_->SetStopEnabled(true);
}

// One button has two meanings: while somebody waits for OK a click is the OK, otherwise it asks
// for a stop. Without windows, a set okEvent_ marks the first case.
void Installer::ClickedProgressSheetStopButton() {
  if (windows_ != nullptr) {
    ProgressSheet& sheet = windows_->Progress();
    if (sheet.IsWaitingForOK()) {
      sheet.clickedProgressSheetOKButton();
    } else {
      sheet.clickedProgressSheetStopButton();
    }
    return;
  }
  if (okEvent_ != nullptr) {
    Quorvane::Thread::Event* event = okEvent_;
    // Forgotten before the signal, because the event belongs to the waiting thread, which may
    // close it as soon as it wakes. A second click must not reach it.
    okEvent_ = nullptr;
    Quorvane::Thread::EventSignal(event);
    return;
  }
  if (stopEnabled_) GetInstallerEngine().RequestCancel();
}

// Each path has to signal the event or pass it on to something that will; a path that did neither
// would leave the caller in InstallerUI::WaitForOK blocked.
void Installer::ProgressSheetWaitForOK(Quorvane::Thread::Event* event) {
  if (windows_ != nullptr) {
    // Its OK button signals the event (at once while the launcher drives the run).
    if (progressVisible_ && windows_->Progress().Window() != nullptr && !UI::Application::Shared().IsTerminating()) {
      windows_->Progress().progressSheetWaitForOK(event);
    } else {
      Quorvane::Thread::EventSignal(event);
    }
    return;
  }
  // Without a button to click the answer is the button's own, at once.
  if (!progressVisible_ || IsHeadless() || progressView_ == nullptr || !progressView_->OfferOK()) {
    Quorvane::Thread::EventSignal(event);
    return;
  }
  // Borrowed from the waiting thread and held until the next click on the button.
  okEvent_ = event;
}

void Installer::ShowWindow(bool show) {
  progressVisible_ = show;
  if (windows_ != nullptr) {
    windows_->ShowMainWindow(show);
  } else if (progressView_ != nullptr) {
    if (show) {
      progressView_->Show(std::string());
    } else {
      progressView_->Hide();
    }
  }
  if (show && UI::Application::IsInitialized()) UI::Application::Shared().Activate();
}

void Installer::ShowToggle() {
  if (windows_ != nullptr) {
    Platform::UI::Window* window = windows_->Progress().Window();
    // Asks the window itself, since progressVisible_ records the last request and not what is on
    // screen. A missing window counts as hidden.
    ShowWindow(window == nullptr || !window->IsVisible());
    return;
  }
  ShowWindow(!progressVisible_);
}

// Runs a modal alert and returns 1 for the first button or 2 for the second, whatever order they
// are shown in. If the application is absent or ending, or the alert is aborted, the result is
// defaultAnswer; the progress view gets the list even then.
int32_t Installer::DoErrorSheet(const InstallerStatusList& list, const std::string& message,
                                const std::string& firstButton, const std::string& secondButton,
                                int32_t defaultAnswer) {
  if (progressView_ != nullptr) progressView_->ShowList(message, list);
  if (gQuitting.load() || !UI::Application::IsInitialized() || UI::Application::Shared().IsTerminating()) {
    return defaultAnswer;
  }
  std::string details;
  for (const InstallerStatus& status : list) {
    details += std::string(InstallerStatus::LevelName(status.level)) + ": " + status.text.c_str() + "\n";
  }
  // Kept in a member so that CancelErrorDialog can tell that this alert is open.
  errorSheet_ = std::make_unique<UI::Alert>();
  errorSheet_->SetMessageText(message);
  errorSheet_->SetInformativeText(details);
  // The default button comes first, where the panel's Return key is.
  const bool second = !secondButton.empty();
  const bool secondIsDefault = second && defaultAnswer == 2;
  // With defaultAnswer 2 the buttons are added as second, first; otherwise as first, second. An
  // empty first label becomes OK in the normal order.
  errorSheet_->AddButton(secondIsDefault ? secondButton : (firstButton.empty() ? "OK" : firstButton));
  if (second) errorSheet_->AddButton(secondIsDefault ? firstButton : secondButton);
  const int result = errorSheet_->RunModal();
  errorSheet_.reset();
  if (result == UI::kModalResponseAbort || result < UI::kAlertFirstButtonReturn) return defaultAnswer;
  const int index = result - UI::kAlertFirstButtonReturn;
  // Undoes the swap: with the second button in front, index 0 means 2 and index 1 means 1.
  if (secondIsDefault) return index == 0 ? 2 : 1;
  return index == 0 ? 1 : 2;
}

void Installer::CancelErrorDialog() {
  if (windows_ != nullptr) {
    windows_->Errors().cancelErrorDialog();
    return;
  }
  // Both tests are needed: the alert has to be ours and a modal loop has to be running. The abort
  // makes RunModal return in DoErrorSheet, which then gives the default answer.
  if (errorSheet_ != nullptr && UI::Application::IsInitialized() && UI::Application::Shared().ModalDepth() > 0) {
    UI::Application::Shared().AbortModal();
  }
}

// Looks for the volume before asking, so a medium already in place raises no question. Each Retry
// looks again; a cancel or the end of the application returns empty text.
Text Installer::DoCDRequestDialog(const std::string& volumeName, const std::string& checkFile,
                                  const std::string& mediumName) {
  for (;;) {
    const Text found = FindMediaVolume(volumeName.c_str(), checkFile.c_str());
    if (!found.empty()) return found;
    if (gQuitting.load() || !UI::Application::IsInitialized() || UI::Application::Shared().IsTerminating()) return Text();
    UI::Alert alert;
    alert.SetMessageText("Please insert \"" + (mediumName.empty() ? volumeName : mediumName) + "\".");
    alert.AddButton("Cancel");
    alert.AddButton("Retry");
    // Cancel was added first, so Retry is one above the first button's code. Other results, an
    // abort included, end the request.
    if (alert.RunModal() != UI::kAlertFirstButtonReturn + 1) return Text();
  }
}

namespace {

// The one install or patch run of the process: a patch series is applied in one run, so no
// further start-up follows.
void RunOnce(InstallerEngine& engine, Installer* controller) {
  // The exit status is set before FinishInstallThread, which asks the application to terminate.
  // gControllerMode is still 1 here, so that call does not wait for a reset.
  if (!RunInstallerStartup()) {
    if (controller != nullptr) controller->SetExitStatus(Installer::kExitStartupFailed);
    FinishInstallThread();
    return;
  }
  // Termination is already under way and waits for this thread, so it simply returns.
  if (gQuitting.load()) return;
  const bool started = DispatchStart();
  InstallerUI::EnableStop();
  if (!started) {
    // The install-path sheet was cancelled: nothing was installed.
    if (controller != nullptr && controller->Interface() != nullptr && GetInstallerOptions().GetOptionValue(25).empty()) {
      controller->SetExitStatus(Installer::kExitRunFailed);
      FinishInstallThread();
      return;
    }
    // Nothing to run and nobody at a window to start one.
    if (IsHeadless()) {
      if (GetInstallerOptions().GetOptionValue(25).empty()) {
        std::fprintf(stderr, "installer: nothing to install; name the install folder with --destination\n");
      } else {
        std::fprintf(stderr, "installer: nothing to pre-apply; the game was not found\n");
      }
      if (controller != nullptr) controller->SetExitStatus(Installer::kExitNothingToDo);
      FinishInstallThread();
      return;
    }
  }
  // Set before the wait, so that a FinishInstallThread call from the run's own thread knows it has
  // to wait for ResetDone.
  gControllerMode.store(0);
  Quorvane::Thread::EventWait(&engine.RunEnded);
  // Back to 1 before ResetDone is signalled: FinishInstallThread reads the mode again when it
  // wakes and quits the application only if it finds 1. The engine is reset in between, so the
  // cancel request made there comes after the reset.
  gControllerMode.store(1);
  engine.Reset();
  Quorvane::Thread::EventSignal(&engine.ResetDone);
}

}  // namespace

int32_t RunInstallThread(void*) {
  InstallerEngine& engine = GetInstallerEngine();
  gControllerMode.store(1);
  RunOnce(engine, GetInstallerController());
  // Without windows nobody is left to quit the application.
  if (IsHeadless()) TerminateApplication();
  // Set before the wake-up is posted, so that the main loop finds the condition true when it tests
  // it again.
  gControllerDone.store(true);
  // Wakes a main loop that waits for this thread's end.
  Platform::PerformOnMainThread([] {}, false);
  return 0;
}

// Ends a run from either side. With mode 0 the controller thread is waiting: it is woken, resets
// the engine and sets the mode to 1, and then this call quits the application. With mode 1 there
// is no such wait and it quits at once. The controller thread must not call it with mode 0, as it
// would wait for itself.
void FinishInstallThread() {
  InstallerEngine& engine = GetInstallerEngine();
  Quorvane::Thread::EventSignal(&engine.RunEnded);
  if (gControllerMode.load() == 0) Quorvane::Thread::EventWait(&engine.ResetDone);
  if (gControllerMode.load() == 1) {
    engine.RequestCancel();
    DestroyDataFileIndex();
    TerminateApplication();
  }
}

// Returns true when another process holds the lock, and false when this one may go on. The look is
// taken once per process; later calls return false whatever the first one found.
bool EnsureSingleInstance() {
  static std::atomic<bool> looked{false};
  if (looked.exchange(true)) return false;
  InstallerProductData& productData = GetInstallerProductData();
  const Text product = productData.ExpandSymbols(productData.IsDefined("ApplicationName") ? "{ApplicationName}" : "{ProductName}");
  std::string name = "(Quorvane) " + std::string(product.c_str()) + " Installer";
  // The name becomes a file name, so a slash in it would point into another folder: product A/B
  // gives "(Quorvane) A_B Installer.lock".
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  // The first variable holding an absolute path decides. With none of them there is no place for
  // the lock, and the installer runs unchecked.
  std::string folder;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
    folder = runtime;
  } else if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && cache[0] == '/') {
    folder = cache;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    folder = std::string(home) + "/.cache";
  } else {
    return false;
  }
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  // O_CLOEXEC keeps started programs from inheriting the descriptor and holding the lock after the
  // installer has ended. O_NOFOLLOW makes the open fail if a symbolic link stands at this path.
  const std::string path = folder + "/" + name + ".lock";
  // Held until the process ends; the kernel lets go of it however the process ends.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Only a lock held elsewhere means another installer; any other failure lets this one run.
    const bool held = errno == EWOULDBLOCK;
    // errno was read before this call because close may change it.
    close(fd);
    return held;
  }
  // The descriptor stays open on purpose: closing it would release the lock.
  return false;
}

// Nothing is deleted here; ApplicationWillTerminate does that. A refused path gets the same
// default status as an accepted one.
InstallerStatus RegisterTemporaryPath(const char* path) {
  // An empty path or the root is never removed.
  if (path != nullptr && path[0] != '\0' && std::strcmp(path, "/") != 0) {
    TemporaryPaths& temporaries = Temporaries();
    std::lock_guard<std::mutex> lock(temporaries.mutex);
    temporaries.paths.emplace_back(path);
  }
  return InstallerStatus();
}

void RegisterFolderContentsForRemoval(const char* folder) {
  namespace fs = std::filesystem;
  std::error_code error;
  // An error ends the loop quietly, and entries found before it stay registered. The folder itself
  // is not registered, only what it holds.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code ignored;
    // A link is removed itself; what it points to is never entered.
    if (fs::is_directory(it->symlink_status(ignored))) RegisterFolderContentsForRemoval(it->path().c_str());
    // Registered after its own contents: a/b/c.txt comes first, then a/b, then a, which is the
    // order the removal needs.
    RegisterTemporaryPath(it->path().c_str());
  }
}
