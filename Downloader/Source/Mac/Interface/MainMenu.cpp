/*
 * Builds the Mac menu bar from one table and ties its items to the downloader. Install creates the
 * menus and hands them to the application, keeping a plain pointer to compare and search with. A
 * chosen item calls Run with its table name, which passes the command to the host, the application
 * or the key window. Validate decides from the same names whether an item can be chosen, and
 * Localize replaces the built-in titles. Items are found by tag, which works only after Install
 * and while this menu is still the application's main menu.
 */
#include "DownloaderInterface/MainMenu.h"

#include <cstring>
#include <iterator>
#include <map>

#include "Downloader/StringTable.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Window.h"

namespace UI = Platform::UI;

namespace DownloaderInterface {

namespace {

using Entry = MainMenu::Entry;

// The menus, then the items of each menu in order. A menu's entry is followed by its items up to
// the next menu's entry.
constexpr Entry kEntries[] = {
    {"menuApp", "Downloader", nullptr, ""},
    {"menuApp_About", "About Downloader", "MenuAboutDownloader", ""},
    {"menuApp_Preferences", "Preferences...", "MenuPreferences", ","},
    {"menuApp_Services", "Services", "MenuServices", ""},
    {"menuApp_Hide", "Hide Downloader", "MenuHideDownloader", "h"},
    {"menuApp_HideOthers", "Hide Others", "MenuHideOthers", ""},
    {"menuApp_ShowAll", "Show All", "MenuShowAll", ""},
    {"menuApp_Quit", "Quit Downloader", "MenuQuitDownloader", "q"},
    {"menuFile", "File", "MenuFile", ""},
    {"menuFile_Close", "Close", "MenuClose", "w"},
    {"menuFile_RevealInFinder", "Show in Finder", "MenuShowInFinder", "r"},
    {"menuEdit", "Edit", "MenuEdit", ""},
    {"menuEdit_Undo", "Undo", "MenuUndo", "z"},
    {"menuEdit_Redo", "Redo", "MenuRedo", "Z"},
    {"menuEdit_Cut", "Cut", "MenuCut", "x"},
    {"menuEdit_Copy", "Copy", "MenuCopy", "c"},
    {"menuEdit_Paste", "Paste", "MenuPaste", "v"},
    {"menuEdit_Delete", "Delete", "MenuDelete", ""},
    {"menuEdit_SelectAll", "Select All", "MenuSelectAll", "a"},
    {"menuView", "View", "MenuView", ""},
    {"menuView_ConnectionInfo", "Connection Info", "MenuConnectionInfo", "i"},
    {"menuView_Log", "Log", "MenuLog", "l"},
    {"menuWindow", "Window", "MenuWindow", ""},
    {"menuWindow_Zoom", "Zoom", "MenuZoom", ""},
    {"menuWindow_Minimize", "Minimize", "MenuMinimize", "m"},
    {"menuWindow_BringAllToFront", "Bring All to Front", "MenuBringAllToFront", ""},
    {"menuHelp", "Help", "MenuHelp", ""},
    {"menuHelp_TechSupport", "Technical Support", "MenuTechSupportPage", "?"},
    {"menuHelp_ConfiguringFirewall", "Configuring Your Firewall", nullptr, ""},
};

// The underscore alone marks an item: "menuFile" is a menu, "menuFile_Close" an item. A new menu's
// name must not contain one.
bool IsMenu(const Entry& entry) { return std::strchr(entry.name, '_') == nullptr; }

// Items are told apart by tag: their index in the table, plus one.
int TagOf(const char* name) {
  for (size_t i = 0; i < std::size(kEntries); ++i) {
    if (std::strcmp(kEntries[i].name, name) == 0) return static_cast<int>(i) + 1;
  }
  // Tags begin at 1, so 0 is free to mean that the name is not in the table.
  return 0;
}

const char* NameOf(int tag) {
  return tag >= 1 && static_cast<size_t>(tag) <= std::size(kEntries) ? kEntries[tag - 1].name : nullptr;
}

// Edit commands go to the text being edited; none of the downloader's windows edits text.
bool IsEditItem(const std::string& name) { return name.rfind("menuEdit_", 0) == 0; }

// A key window that is not visible counts as none, so window commands don't act on it.
UI::Window* KeyWindow() {
  UI::Window* window = UI::Application::Shared().KeyWindow();
  return window != nullptr && window->IsVisible() ? window : nullptr;
}

}  // namespace

// Frames from before zooming, keyed by window number. An entry exists only while the next Zoom
// should restore that frame.
struct MainMenu::Zoomed {
  std::map<int, UI::Rect> userFrames;
};

MainMenu::MainMenu(MenuHost& host) : host_(host), zoomed_(std::make_unique<Zoomed>()) {}

// The application owns the menu, so the pointer is compared before anything is done with it. A
// main menu that has since been replaced is left in place.
MainMenu::~MainMenu() {
  // The items' actions name this object.
  if (menu_ != nullptr && UI::Application::IsInitialized() && UI::Application::Shared().MainMenu() == menu_) {
    UI::Application::Shared().SetMainMenu(nullptr);
  }
}

const Entry* MainMenu::Entries(size_t* count) {
  *count = std::size(kEntries);
  return kEntries;
}

// Walks the table once, relying on its order: the first entry must be a menu, because items are
// added to the latest submenu and there is none before that.
void MainMenu::Install() {
  if (!UI::Application::IsInitialized()) return;
  auto main = std::make_unique<UI::Menu>();
  UI::Menu* current = nullptr;
  for (const Entry& entry : kEntries) {
    const std::string name = entry.name;
    if (IsMenu(entry)) {
      UI::MenuItem* holder = main->AddItem(entry.title);
      holder->SetTag(TagOf(entry.name));
      current = holder->SetSubmenu(std::make_unique<UI::Menu>(entry.title));
      continue;
    }
    // The action keeps its own copy of the name and a pointer to this object, which must therefore
    // outlive the installed menu; the destructor sees to that.
    UI::MenuItem* item = current->AddItem(entry.title, [this, name](UI::MenuItem&) { Run(name); }, entry.keyEquivalent);
    item->SetTag(TagOf(entry.name));
    // Services opens an empty submenu in place of running a command, so its action is taken off
    // again.
    if (name == "menuApp_Services") {
      item->SetAction(nullptr);
      item->SetSubmenu(std::make_unique<UI::Menu>(entry.title));
    }
  }
  // The pointer has to be taken before the move, which leaves the local owner empty.
  menu_ = main.get();
  UI::Application::Shared().SetMainMenu(std::move(main));
}

// Gives null when another menu has taken this one's place, so menu_ is followed only while the
// application still holds that menu.
UI::MenuItem* MainMenu::Find(int tag) const {
  if (menu_ == nullptr || !UI::Application::IsInitialized() || UI::Application::Shared().MainMenu() != menu_) return nullptr;
  return menu_ != nullptr ? menu_->ItemWithTag(tag) : nullptr;
}

UI::MenuItem* MainMenu::Item(const char* name) const { return Find(TagOf(name)); }

UI::Menu* MainMenu::Submenu(const char* name) const {
  UI::MenuItem* item = Item(name);
  return item != nullptr ? item->Submenu() : nullptr;
}

// Titles come from the given function or, without one, from the string table. Entries with a null
// key, such as "menuApp", keep their built-in titles, as do those whose text comes back empty.
void MainMenu::Localize(const std::function<std::string(const char* key)>& text) {
  const auto menuText = [&](const char* key) {
    if (text) return text(key);
    // The key is looked up first so that a missing one gives an empty string and the current title
    // stays.
    if (Downloader::GetStringTable().Find(key) == nullptr) return std::string();
    const Quorvane::STL::String menu = Downloader::GetMenuText(key);
    return std::string(menu.data(), menu.size());
  };
  for (const Entry& entry : kEntries) {
    if (entry.key == nullptr) continue;
    UI::MenuItem* item = Item(entry.name);
    if (item == nullptr) continue;
    const std::string title = menuText(entry.key);
    if (title.empty()) continue;
    item->SetTitle(title);
    // A menu carries its title twice, on the holding item and on the submenu, as Install set them.
    if (item->Submenu() != nullptr) item->Submenu()->SetTitle(title);
  }
}

// Commands that need no window come first; those after the KeyWindow check do nothing without a
// visible key window. A name with no branch, such as "menuApp_HideOthers", has no effect.
void MainMenu::Run(const std::string& name) {
  UI::Application& application = UI::Application::Shared();
  if (name == "menuApp_About") return host_.ShowAboutPanel();
  if (name == "menuApp_Preferences") return host_.ShowPreferences();
  if (name == "menuApp_Hide") return application.Hide();
  if (name == "menuApp_ShowAll") return application.Unhide();
  if (name == "menuApp_Quit") return host_.Quit();
  if (name == "menuFile_RevealInFinder") return host_.RevealInFileManager();
  if (name == "menuView_ConnectionInfo") return host_.ShowConnectionInfo();
  if (name == "menuView_Log") return host_.ShowLog();
  if (name == "menuHelp_TechSupport") return host_.OpenTechSupport();
  if (name == "menuHelp_ConfiguringFirewall") return host_.OpenFirewallHelp();
  if (name == "menuWindow_BringAllToFront") {
    // Back to front, so that the order stays and the key window ends in front.
    UI::Window* key = KeyWindow();
    const std::vector<UI::Window*> windows = application.Windows();
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
      if ((*it)->IsVisible() && *it != key) (*it)->OrderFront();
    }
    if (key != nullptr) key->MakeKeyAndOrderFront();
    return application.Activate();
  }
  UI::Window* window = KeyWindow();
  if (window == nullptr) return;
  if (name == "menuFile_Close") return window->PerformClose();
  if (name == "menuWindow_Minimize") return window->Miniaturize();
  if (name == "menuWindow_Zoom") {
    // Between the user's frame and the screen's usable area.
    auto found = zoomed_->userFrames.find(window->Number());
    // The stored entry makes Zoom a toggle: the first call saves the frame and fills the screen
    // area, the second restores the frame and drops the entry. The window's current frame plays no
    // part in the choice.
    if (found != zoomed_->userFrames.end()) {
      window->SetFrame(found->second);
      zoomed_->userFrames.erase(found);
    } else {
      zoomed_->userFrames[window->Number()] = window->Frame();
      window->SetFrame(application.ScreenFrame());
    }
  }
}

// Answers true for items that are not this menu's own. Comparing the address as well as the tag
// keeps a foreign item with the same tag number from being judged by these rules.
bool MainMenu::Validate(const UI::MenuItem& item) const {
  const char* known = NameOf(item.Tag());
  if (known == nullptr || Find(item.Tag()) != &item) return true;
  const std::string name = known;
  UI::Application& application = UI::Application::Shared();
  // While a panel runs modally only hiding and showing the application stay.
  if (application.ModalDepth() > 0 && name != "menuApp_Hide" && name != "menuApp_ShowAll") return false;
  if (IsEditItem(name) || name == "menuApp_HideOthers" || name == "menuApp_Services") return false;
  if (name == "menuFile_RevealInFinder") return host_.CanRevealInFileManager();
  if (name == "menuApp_Hide") return !application.IsHidden();
  if (name == "menuWindow_BringAllToFront") {
    // One visible window is enough, whether or not it is the key window.
    for (UI::Window* window : application.Windows()) {
      if (window->IsVisible()) return true;
    }
    return false;
  }
  // These act on the key window, so each also depends on the style flag that permits the action on
  // that window.
  if (name == "menuFile_Close" || name == "menuWindow_Minimize" || name == "menuWindow_Zoom") {
    const UI::Window* window = KeyWindow();
    if (window == nullptr) return false;
    if (name == "menuFile_Close") return (window->Style() & UI::kWindowClosable) != 0;
    if (name == "menuWindow_Minimize") return (window->Style() & UI::kWindowMiniaturizable) != 0;
    return (window->Style() & UI::kWindowResizable) != 0;
  }
  return true;
}

}  // namespace DownloaderInterface
