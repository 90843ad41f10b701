/*
 * Asks the user for a folder, either to install into or to find an existing game in. Both forms go
 * through Show, which fills the sheet and checks the folder; picking another folder checks it
 * again and turns the install button on or off. Install and cancel meet in finishInstallSheet,
 * which hides the sheet and hands the result to the callback. response_ holds the chosen folder
 * throughout, and FindGamePath reads its result from there. The install form returns while the
 * sheet is up, but the find-game form runs modally until it is answered.
 */
#include "InstallerInterface/InstallPathSheet.h"

#include "ConflictManager/InstallerPaths.h"
#include "InstallerInterface/InstallerInterface.h"
#include "InstallerInterface/LocalizedTitles.h"
#include "Views/PathView.h"
#include "Operations/InstallPathValidator.h"
#include "Platform/RunLoop/RunLoop.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/FilePanel.h"
#include "Platform/UI/MainThread.h"
#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/Path.h"
#include "ScriptModel/LocalizedText.h"
#include "ScriptModel/ProductQueries.h"
#include "ScriptModel/TextUtilities.h"

namespace STL = Quorvane::STL;
using Platform::UI::Rect;

namespace {

// The interface file's layout: the rows of the path view above the texts and buttons.
constexpr double kWidth = 480;
constexpr double kBaseHeight = 150;
// The lowest 110 points belong to the texts and buttons, which leaves the path view 150 - 110 = 40
// at the base height.
constexpr double kBottomPart = 110;

std::string Std(const STL::String& text) { return std::string(text.c_str(), text.size()); }
std::string Forward(const std::string& path) { return Std(ToForwardSlashes(STL::String(path.c_str()))); }

}  // namespace

InstallPathSheet::InstallPathSheet(InstallerInterface& owner) : owner_(owner) {
  using namespace Platform::UI;
  sheet_ = std::make_unique<Window>(Rect(0, 0, kWidth, kBaseHeight), kWindowTitled | kWindowClosable, WindowKind::Panel);
  sheet_->SetDelegate(this);
  View* content = sheet_->ContentView();
  pathView_ = content->Add(std::make_unique<PathView>(Rect(0, kBottomPart, kWidth, kBaseHeight - kBottomPart)));
  pathView_->SetAutoresizingMask(kAutoresizeWidth | kAutoresizeHeight);
  const auto label = [&](const Rect& frame) {
    TextField* field = content->Add(std::make_unique<TextField>(frame));
    // The labels keep their distance from the bottom edge, so a taller sheet gives its extra
    // height to the path view alone.
    field->SetAutoresizingMask(kAutoresizeMaxYMargin);
    return field;
  };
  willBeInstalledTo_ = label(Rect(20, 84, 440, 20));
  sizeText_ = label(Rect(20, 62, 220, 16));
  sizeNumber_ = label(Rect(250, 62, 150, 16));
  diskSpaceText_ = label(Rect(20, 44, 220, 16));
  diskSpaceNumber_ = label(Rect(250, 44, 150, 16));
  // Takes a pointer to a member function, so the three buttons share one setup and differ in frame
  // and action.
  const auto button = [&](const Rect& frame, void (InstallPathSheet::*action)()) {
    Button* made = content->Add(std::make_unique<Button>(frame));
    made->SetAutoresizingMask(kAutoresizeMaxYMargin);
    made->SetAction([this, action](Control*) { (this->*action)(); });
    return made;
  };
  selectFolder_ = button(Rect(20, 10, 130, 26), &InstallPathSheet::clickedInstallSheetSelectFolder);
  cancel_ = button(Rect(250, 10, 100, 26), &InstallPathSheet::clickedInstallSheetCancel);
  install_ = button(Rect(360, 10, 100, 26), &InstallPathSheet::clickedInstallSheetInstall);
  cancel_->SetKeyEquivalent(kKeyEscape);
  install_->SetKeyEquivalent(kKeyReturn);
  pathView_->awakeFromNib();
}

InstallPathSheet::~InstallPathSheet() { sheet_->SetDelegate(nullptr); }

void InstallPathSheet::doPathSheet(const std::string& defaultFolder, const std::string& product,
                                   const std::string& appended, uint64_t installationSize, int requirement,
                                   Callback callback) {
  std::string folder = defaultFolder;
  // The default may name the appended folder already: it is added once.
  if (!appended.empty()) {
    const size_t at = folder.rfind(appended);
    // With "Foo" appended, "/Games/Foo" is cut to "/Games/"; the path view and the check then add
    // "Foo" back from appended_. A default that does not contain it stays whole.
    if (at != std::string::npos) folder.resize(at);
  }
  appended_ = appended;
  installationSize_ = installationSize;
  requirement_ = requirement;
  Show(folder, product, std::move(callback), false);
}

// Nothing is appended here, as the folder sought is the game's own and has to exist. The method
// returns only after the sheet is answered and the callback has run.
void InstallPathSheet::doFindGamePathSheet(const std::string& defaultFolder, const std::string& product,
                                           Callback callback) {
  appended_.clear();
  requirement_ = InstallPathValidator::kMustExist;
  Show(defaultFolder, product, std::move(callback), true);
  modal_ = true;
  Platform::UI::Application::Shared().RunModal(sheet_.get());
  modal_ = false;
  // The application's end closes it as cancelled.
  if (showing_) clickedInstallSheetCancel();
}

void InstallPathSheet::Show(const std::string& defaultFolder, const std::string& product, Callback callback,
                            bool findGame) {
  Platform::UI::AssertInterfaceThread("InstallPathSheet::Show");
  callback_ = std::move(callback);
  const STL::String title = GetDisplayTitle();
  sheet_->SetTitle(std::string(title.c_str(), title.size()));
  // Kept with forward slashes while the sheet is up; clickedInstallSheetInstall turns them into
  // backslashes for the callback.
  response_ = Forward(defaultFolder);
  pathView_->setPath(response_, appended_);
  pathView_->setVisible(true);
  sizeNumber_->SetStringValue(Std(FormatSize(installationSize_, true)));
  sizeText_->SetStringValue(LocalizedText("{MacOS_InstallationSize}"));
  ShowFreeSpace();
  diskSpaceText_->SetStringValue(LocalizedText("{MacOS_AvailableDiskSpace}"));
  willBeInstalledTo_->SetStringValue(Localized("{MacOS_%sWillBeInstalledInto}", product.c_str()));
  cancel_->SetTitle(LocalizedButtonTitle("{Cancel}"));
  install_->SetTitle(LocalizedButtonTitle(findGame ? "{Select}" : "{Install}"));
  selectFolder_->SetTitle(LocalizedButtonTitle("{SelectFolder}"));
  validateFolder();
  showing_ = true;
  owner_.BeginSheet(*sheet_);
}

void InstallPathSheet::ShowFreeSpace() {
  // The volume of the nearest folder that exists: the chosen one may not exist yet.
  const STL::String existing = FindExistingAncestorFolder(STL::String(response_.c_str()));
  const int64_t free = existing.empty() ? 0 : Quorvane::File::GetFreeSpace(ToForwardSlashes(existing).c_str());
  // A failed query may give a negative number, which would turn into a huge size when made
  // unsigned, so it is shown as 0.
  diskSpaceNumber_->SetStringValue(Std(FormatSize(free > 0 ? static_cast<uint64_t>(free) : 0, false)));
}

// Checks the chosen folder joined with the appended one, against the size and requirement of this
// request. The install button follows the result, so it must run again whenever response_ changes.
// With classic dialogs the text stays the same whether the check passes or not, and only the
// button shows the outcome.
void InstallPathSheet::validateFolder() {
  char joined[1025];
  Quorvane::String::JoinPath(joined, sizeof joined, response_.c_str(), appended_.c_str());
  InstallPathValidator validator;
  const bool passed = validator.Validate(joined, installationSize_, requirement_) == InstallPathValidator::kValid;
  if (owner_.Host().ClassicDialogs()) {
    willBeInstalledTo_->SetStringValue(LocalizedText("{Win32_PleaseFindGameDirectory}"));
  } else if (passed) {
    willBeInstalledTo_->SetStringValue(LocalizedText("{Win32_PleaseChooseDirectory}"));
  } else {
    willBeInstalledTo_->SetStringValue(Std(InstallPathValidator::GetMessageKey(validator.GetResult())));
  }
  install_->SetEnabled(passed);
}

void InstallPathSheet::clickedInstallSheetSelectFolder() {
  Platform::UI::OpenPanel panel;
  panel.SetCanChooseFiles(false);
  panel.SetCanChooseDirectories(true);
  panel.SetAllowsMultipleSelection(false);
  panel.SetResolvesAliases(true);
  panel.SetCanCreateDirectories(true);
  panel.SetPrompt(LocalizedText("{Choose}"));
  panel.SetDirectory(response_);
  // Leaving the panel without a choice keeps the earlier folder and its check result.
  if (panel.RunModal() != Platform::UI::kFilePanelOK || panel.Filename().empty()) return;
  response_ = panel.Filename();
  pathView_->setPath(response_, appended_);
  ShowFreeSpace();
  validateFolder();
}

void InstallPathSheet::clickedInstallSheetInstall() {
  // The callback gets backslashes and exactly one at the end: "/Games/" becomes "\Games\", and "/"
  // is stripped to nothing and ends as "\".
  std::string folder = Std(ToBackslashes(STL::String(response_.c_str())));
  while (!folder.empty() && folder.back() == '\\') folder.pop_back();
  folder.push_back('\\');
  finishInstallSheet(folder.c_str());
}

void InstallPathSheet::clickedInstallSheetCancel() {
  // Emptied so that a later reader of response_ does not take a cancelled folder for an answer.
  response_.clear();
  finishInstallSheet(nullptr);
}

// Ends either form once: showing_ drops first, so a repeated click or close returns here. A null
// folder means cancel and reaches the callback as null. The sheet is hidden before the callback
// runs, which leaves the callback free to show it again.
void InstallPathSheet::finishInstallSheet(const char* folder) {
  if (!showing_) return;
  showing_ = false;
  owner_.EndSheet(*sheet_);
  // Only the find-game form runs a session of its own.
  if (modal_) owner_.EndModalSession(*sheet_, Platform::UI::kModalResponseStop, [this] { return modal_; });
  pathView_->setVisible(false);
  const std::string copy = folder != nullptr ? std::string(folder) : std::string();
  // A copy is called, so the function stays alive if it shows the sheet again and callback_ is
  // replaced while it runs.
  Callback callback = callback_;
  if (callback) callback(folder != nullptr ? copy.c_str() : nullptr, appended_, 1);
}

// Waits for the interface thread to run the find-game form, which is why the task can capture the
// locals by reference. The callback puts the folder in response_, or an empty string after a
// cancel, and the result is returned with forward slashes.
std::string InstallPathSheet::FindGamePath(const std::string& defaultFolder, const std::string& productDisplayName) {
  const std::string start = Forward(defaultFolder);
  Platform::PerformOnMainThread(
      [this, &start, &productDisplayName] {
        doFindGamePathSheet(start, productDisplayName, [this](const char* folder, const std::string&, int) {
          response_ = folder != nullptr ? std::string(folder) : std::string();
        });
      },
      true);
  return Forward(response_);
}

bool InstallPathSheet::WindowShouldClose(Platform::UI::Window&) {
  clickedInstallSheetCancel();
  // Refuses the window's own close, since the cancel above has hidden the sheet and the window is
  // used again.
  return false;
}
